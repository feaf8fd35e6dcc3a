// The Wi-Fi host map: host-name normalisation, lookups by UDID, version updates and its JSON file.
#include "Orvex/Devices/WiFiHostMap.h"

#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/SystemLog.h"
#include "tests/support/Devices/UnavailableiOSDevicePlatform.h"
#include "tests/support/HostileDataFiles.h"

#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

class WiFiHostMapTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath("wifi-host-map.json"); }
    QJsonObject fileObject() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST(WiFiHostMapNormalize, Cases)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Lab-iPhone.local.", "lab-iphone"},
        {"Lab-iPhone.local", "lab-iphone"},
        {"LAB-IPHONE", "lab-iphone"},
        {"a.local.local", "a.local"},
        {"a.local-", "a.local"},
        {"---", ""},
        {"dev--.local.", "dev"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiFiHostMap::normalizeHostName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(WiFiHostMapTest, LearnLookupAndReload)
{
    {
        WiFiHostMap map(path());
        map.learn("Lab-iPhone.local.", "UDID-1", "Lab iPhone", "17.5");
        EXPECT_EQ(map.entry("lab-iphone.local")->udid, "UDID-1");
        EXPECT_EQ(map.entry("LAB-IPHONE")->cachedName, "Lab iPhone");
        EXPECT_FALSE(map.entry("other"));
        EXPECT_FALSE(map.mostRecentEntry("UDID-2"));
        EXPECT_FALSE(map.mostRecentHostname("UDID-2"));
        // The same host name learned for another device replaces the entry.
        map.learn("lab-iphone", "UDID-2", "Other", "");
        EXPECT_EQ(map.entry("lab-iphone")->udid, "UDID-2");
        EXPECT_FALSE(map.mostRecentEntry("UDID-1"));
    }
    const QJsonObject stored = fileObject();
    ASSERT_TRUE(stored.contains("lab-iphone"));
    const QJsonObject entry = stored.value("lab-iphone").toObject();
    EXPECT_EQ(entry.keys(), (QStringList{"cachedName", "cachedOsVersion", "lastSeen", "udid"}));
    EXPECT_TRUE(entry.value("lastSeen").isDouble());
    // Seconds since 2001: a date of today is some 7e8 s after the reference date.
    EXPECT_GT(entry.value("lastSeen").toDouble(), 7e8);

    WiFiHostMap reloaded(path());
    EXPECT_EQ(reloaded.entry("lab-iphone")->cachedName, "Other");
}

TEST_F(WiFiHostMapTest, UpdateOSVersionCountsChangedEntries)
{
    WiFiHostMap map(path());
    map.learn("one", "U", "Phone", "17.0");
    QThread::msleep(5); // distinct lastSeen values
    map.learn("two", "U", "Phone", "17.0");
    map.learn("three", "V", "Other", "16.0");
    EXPECT_EQ(map.mostRecentHostname("U")->first, "two");

    EXPECT_EQ(map.updateOSVersion("U", ""), 0);
    EXPECT_EQ(map.updateOSVersion("U", "17.5"), 2);
    EXPECT_EQ(map.entry("one")->cachedOsVersion, "17.5");
    EXPECT_EQ(map.entry("two")->cachedOsVersion, "17.5");
    EXPECT_EQ(map.entry("three")->cachedOsVersion, "16.0");
    EXPECT_EQ(fileObject().value("one").toObject().value("cachedOsVersion").toString(), "17.5");

    SystemLogCapture capture;
    EXPECT_EQ(map.updateOSVersion("U", "17.5"), 0) << "already current: no save, no log";
    EXPECT_FALSE(capture.contains("com.kestrand.Orvex.Device", "WiFiHostMap 更新"));
}

TEST_F(WiFiHostMapTest, MalformedFileLoadsNothingAndIsReplacedLater)
{
    writeFile(R"({"a":{"udid":"U","cachedName":"n","cachedOsVersion":"1","lastSeen":"yesterday"}})");
    SystemLogCapture capture;
    WiFiHostMap map(path());
    EXPECT_TRUE(map.snapshot().isEmpty());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "WiFiHostMap 載入失敗"));

    EXPECT_EQ(test::setAsideCopies(path()).size(), 1) << "kept for a look, not overwritten by the next save";

    writeFile(R"({"a":{"udid":"U","cachedName":"n","lastSeen":1.5}})");
    EXPECT_TRUE(WiFiHostMap(path()).snapshot().isEmpty()) << "one missing member fails the whole load";

    map.clearAll();
    EXPECT_TRUE(fileObject().isEmpty());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{}");
}

TEST_F(WiFiHostMapTest, WhatCannotBeTheMapFileIsSetAsideAndTheMapStartsEmpty)
{
    for (const test::HostileFile kind : test::kHostileFiles) {
        SCOPED_TRACE(test::hostileFileName(kind));
        const QString file = m_dir.filePath(QLatin1String(test::hostileFileName(kind)) + "/wifi-host-map.json");
        ASSERT_TRUE(test::plantHostileFile(file, kind, kSmallDataFileSizeLimit));
        SystemLogCapture capture;
        WiFiHostMap map(file);   // a FIFO hung here
        EXPECT_TRUE(map.snapshot().isEmpty());
        EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "WiFiHostMap 載入失敗"));
        const QStringList aside = test::setAsideCopies(file);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::kindAt(QFileInfo(file).dir().filePath(aside[0])), test::expectedKind(kind));
        map.clearAll();
        EXPECT_EQ(test::kindAt(file), 'f');
    }
}

TEST(UnavailableiOSDevicePlatformTest, FindsNothingAndRefusesToConnect)
{
    UnavailableiOSDevicePlatform platform;
    EXPECT_TRUE(orvex::test::runTask(platform.discoverDevices()).isEmpty());
    Device device;
    device.platform = DevicePlatform::iOSDevice;
    try {
        orvex::test::runTask(platform.connect(device));
        FAIL() << "connected";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.userMessage(), "連接失敗：" + UnavailableiOSDevicePlatform::unavailableText());
    }
    EXPECT_FALSE(orvex::test::runTask(platform.isConnected(device)));
    const auto launch = orvex::test::runTask(platform.probeLaunchState(device));
    EXPECT_EQ(launch, (Platform::LaunchState{false, std::nullopt})) << "the interface's default probe";
    EXPECT_EQ(orvex::test::runTask(platform.bootDevice(device)), std::nullopt);
}
