// Pair record files: names, permissions, a reader independent of ours, UDIDs that must never become paths, and
// the stored SystemBUID.
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownPairRecord.h"

#include "LockdownTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvex;
using namespace orvex::test;

namespace {
int modeOf(const QString& path)
{
    struct stat st {};
    ::stat(path.toLocal8Bit().constData(), &st);
    return int(st.st_mode & 0777);
}
} // namespace

TEST(LockdownPairRecordTest, SavesPrivatelyUnderTheUdidWithoutDashesAndReadsBack)
{
    TemporaryAppData appData;
    const LockdownPairRecord record = [] {
        auto r = hostPairRecord();
        r.escrowBag = QByteArray::fromHex("0001626167");
        r.wifiMACAddress = "aa:bb:cc:dd:ee:ff";
        return r;
    }();
    const QString udid = "00008101-000A11112222001E";
    EXPECT_FALSE(LockdownPairRecord::exists(udid));
    EXPECT_EQ(LockdownPairRecord::load(udid), std::nullopt);
    record.save(udid);

    const QString path = LockdownPairRecord::filePath(udid);
    EXPECT_TRUE(path.endsWith("/com.kestrand.Orvex/lockdown-pair-records/00008101000A11112222001E.plist"))
        << path.toStdString();
    EXPECT_TRUE(LockdownPairRecord::exists(udid));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700);
    EXPECT_EQ(LockdownPairRecord::load(udid), record);
    // Letter case of the UDID is kept in the name: another case is another file.
    EXPECT_FALSE(LockdownPairRecord::exists("00008101-000a11112222001e"));

    if (!QStandardPaths::findExecutable("python3").isEmpty()) {
        QProcess python;
        python.start("python3", {"-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                       "print(d['HostID'], d['SystemBUID'], type(d['HostCertificate']).__name__, "
                                       "d['EscrowBag'].hex())",
                                 path});
        python.waitForFinished(10000);
        EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
                  (record.hostID + " " + record.systemBUID + " bytes 0001626167").toStdString());
    }

    LockdownPairRecord::deleteRecord(udid);
    EXPECT_FALSE(LockdownPairRecord::exists(udid));
    LockdownPairRecord::deleteRecord(udid); // never fails
}

TEST(LockdownPairRecordTest, UnsafeUdidsNeverBecomePaths)
{
    TemporaryAppData appData;
    const QString unsafe[] = {"", "../../etc/passwd", "a/b", "abc.plist", "UDID with space", QString(65, 'A'),
                              "----", "udid\n", QString::fromUtf8("\xe2\x80\x8b")};
    for (const QString& udid : unsafe) {
        EXPECT_FALSE(LockdownPairRecord::isValidUDID(udid) && !QString(udid).remove('-').isEmpty())
            << udid.toStdString();
        EXPECT_THROW(LockdownPairRecord::filePath(udid), LockdownError) << udid.toStdString();
        EXPECT_THROW(hostPairRecord().save(udid), LockdownError) << udid.toStdString();
        EXPECT_EQ(LockdownPairRecord::load(udid), std::nullopt);
        EXPECT_FALSE(LockdownPairRecord::exists(udid));
        LockdownPairRecord::deleteRecord(udid);
    }
    EXPECT_TRUE(LockdownPairRecord::isValidUDID(QString(64, 'a')));
    EXPECT_TRUE(LockdownPairRecord::isValidUDID("00008101-000A11112222001E"));
}

TEST(LockdownPairRecordTest, BrokenOrIncompleteFilesReadAsAbsent)
{
    TemporaryAppData appData;
    const QString udid = "ABCDEF";
    hostPairRecord().save(udid);
    struct Row {
        const char* name;
        QByteArray contents;
    } rows[] = {
        {"not a plist", "garbage"},
        {"array", PlistValue(PlistValue::Array{PlistValue(1)}).toXml()},
        {"no host key", [] {
             PlistDictionary d = hostPairRecord().toPlist();
             d.remove("HostPrivateKey");
             return PlistValue(d).toXml();
         }()},
    };
    for (const Row& row : rows) {
        QFile file(LockdownPairRecord::filePath(udid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.contents);
        file.close();
        EXPECT_EQ(LockdownPairRecord::load(udid), std::nullopt) << row.name;
    }
}

TEST(LockdownPairRecordTest, SystemBUIDIsKeptInTheStateFile)
{
    TemporaryAppData appData;
    EXPECT_EQ(LockdownPairRecord::storedSystemBUID(), std::nullopt);
    LockdownPairRecord::storeSystemBUID("12345678-AAAA-BBBB-CCCC-1234567890AB");
    EXPECT_EQ(LockdownPairRecord::storedSystemBUID(), QString("12345678-AAAA-BBBB-CCCC-1234567890AB"));
    EXPECT_TRUE(QFile::exists(appData.path() + "/data/com.kestrand.Orvex/lockdown-state.plist"));
}
