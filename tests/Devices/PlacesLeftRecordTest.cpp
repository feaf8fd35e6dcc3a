// The record of places left on its own: what its file holds after each thing a device goes through, which marks the
// quit and the end line name, and a disk that goes away under the file (told once per mark that stays unwritten, the
// end of the run waiting only for a mark the file lacks).
#include "Orvex/Devices/PlacesLeftRecord.h"

#include "Orvex/Platform/SerialFileWriter.h"

#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

using Listing = PlacesLeftRecord::Listing;

class PlacesLeftRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The data folder is a link to a disk that can go away (renamed), as one that is not mounted.
        ASSERT_TRUE(QDir().mkpath(disk()));
        ASSERT_TRUE(QFile::link(disk(), folder()));
    }

    QString disk() const { return m_dir.filePath("disk"); }
    QString folder() const { return m_dir.filePath("data"); }
    QString file() const { return folder() + "/places-left.json"; }
    void unmount() { ASSERT_TRUE(QDir().rename(disk(), m_dir.filePath("unmounted"))); }
    void mount() { ASSERT_TRUE(QDir().rename(m_dir.filePath("unmounted"), disk())); }
    QList<PlaceMark> onDisk() const
    {
        SerialFileWriter::flushPath(file());
        return PlaceMarksFile::read(file());
    }

    QTemporaryDir m_dir;
};

// What the file holds after each step a device goes through: a clear is written down while it is out, and what it
// leaves depends on whether it landed; a clear out of a device already marked adds nothing.
TEST_F(PlacesLeftRecordTest, TheFileHoldsWhatEachStepLeaves)
{
    const PlaceMark pixel{"A1", "Pixel"};
    const PlaceMark phone{"P1", "iPhone"};
    struct Step {
        const char* what;
        std::function<void(PlacesLeftRecord&)> step;
        QList<PlaceMark> file;
    };
    const QList<Step> steps{
        {"a clear goes out", [&](PlacesLeftRecord& r) { r.clearSent(pixel); }, {pixel}},
        {"it lands", [&](PlacesLeftRecord& r) { r.clearEnded(pixel.id, pixel.name, true); }, {}},
        {"another goes out", [&](PlacesLeftRecord& r) { r.clearSent(pixel); }, {pixel}},
        {"it does not land", [&](PlacesLeftRecord& r) { r.clearEnded(pixel.id, pixel.name, false); }, {pixel}},
        {"a second device is marked", [&](PlacesLeftRecord& r) { r.setMark(phone.id, phone.name, true); }, {pixel, phone}},
        {"a clear out of a marked one", [&](PlacesLeftRecord& r) { r.clearSent(pixel); }, {pixel, phone}},
        {"that one lands", [&](PlacesLeftRecord& r) { r.clearEnded(pixel.id, pixel.name, true); }, {phone}},
        {"the user puts the last down", [&](PlacesLeftRecord& r) { r.forget({phone.id, "unknown"}); r.write(); }, {}},
    };
    PlacesLeftRecord record;
    record.setFile(file());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.step(record);
        EXPECT_EQ(onDisk(), step.file);
    }
    EXPECT_FALSE(QFile::exists(file())) << "the file outlived its last mark";
}

// A run that ended while the disk sat on a write left the writer's temporary file in the data folder: the next start
// removes it, and only it.
TEST_F(PlacesLeftRecordTest, TheStartRemovesATemporaryFileAnEndedRunLeft)
{
    const QString stale = folder() + "/.places-left.json.tmp-a1B2c3";
    const QString other = folder() + "/.routes.json.tmp-a1B2c3";
    for (const QString& path : {stale, other}) {
        QFile leftover(path);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    PlaceMarksFile::write(file(), {{"A1", "Pixel"}});
    PlacesLeftRecord record;
    record.setFile(file());
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(other)) << "another file's was removed";
    EXPECT_EQ(record.marks(), (QList<PlaceMark>{{"A1", "Pixel"}}));
}

// The quit asks about the marks of devices the user can still reach and clear, the end line names every mark: a
// mark the last run left is not asked about while its device is away, and one set again by this run is.
TEST_F(PlacesLeftRecordTest, TheQuitAsksAboutMarksTheUserCanStillActOnAndTheEndLineNamesAll)
{
    PlaceMarksFile::write(file(), {{"L1", "Lent iPhone"}, {"L2", "Old Pixel"}});
    PlacesLeftRecord record;
    record.setFile(file());
    EXPECT_EQ(record.takeLeftByLastRun(), (QList<PlaceMark>{{"L1", "Lent iPhone"}, {"L2", "Old Pixel"}}));
    EXPECT_TRUE(record.takeLeftByLastRun().isEmpty()) << "the start tells them once";
    record.setMark("N1", "New Pixel", true);
    record.setMark("C1", "Connected Pixel", true);

    QHash<QString, Listing> listing{{"L2", Listing::notConnected}, {"C1", Listing::connected}};
    const auto where = [&listing](const QString& id) { return listing.value(id, Listing::absent); };
    EXPECT_EQ(record.names(true, where), (QStringList{"Old Pixel", "New Pixel"}));
    EXPECT_EQ(record.names(false, where), (QStringList{"Lent iPhone", "Old Pixel", "New Pixel", "Connected Pixel"}))
        << "a connected phone whose clear at the end of the run did not land was left out of the end line";

    record.setMark("L1", "Lent iPhone", true);
    EXPECT_FALSE(record.isFromLastRun("L1"));
    EXPECT_EQ(record.names(true, where), (QStringList{"Lent iPhone", "Old Pixel", "New Pixel"}))
        << "a mark this run set again is asked about while its device is away";
}

// A disk that goes away: a mark that stays is told once, by its device, with the cause; a clear that lands, and a
// removal, tell nothing. The disk back, the next write holds every mark. The end of the run waits only while the
// file lacks a mark.
TEST_F(PlacesLeftRecordTest, AFileOnADiskThatWentAwayIsToldOncePerMarkThatStaysUnwritten)
{
    PlacesLeftRecord record;
    record.setFile(file());
    QSignalSpy told(&record, &PlacesLeftRecord::marksLeftUnwritten);
    const auto settle = [&] {
        SerialFileWriter::flushPath(file());
        test::processEvents();
    };
    record.setMark("A0", "Kept Pixel", true);
    settle();
    unmount();

    record.clearSent({"A1", "Pixel"});
    record.clearEnded("A1", "Pixel", true);
    settle();
    EXPECT_EQ(told.count(), 0) << "a clear that landed was told as a mark not written down";

    record.clearSent({"A1", "Pixel"});
    record.clearEnded("A1", "Pixel", false);
    settle();
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told[0][0].toStringList(), QStringList{"Pixel"}) << "a mark already in the file was told unwritten";
    EXPECT_TRUE(told[0][1].value<WriteFailure>().cause.startsWith("資料夾不存在"))
        << told[0][1].value<WriteFailure>().cause.toStdString();
    ASSERT_TRUE(record.lastFailure());

    record.setMark("A2", "Tab", true);
    settle();
    ASSERT_EQ(told.count(), 2);
    EXPECT_EQ(told[1][0].toStringList(), QStringList{"Tab"}) << "the same unwritten mark was told again";
    record.forget({"A2"});
    record.write();
    settle();
    EXPECT_EQ(told.count(), 2) << "a removal the disk refused was told as a mark not written down";

    mount();
    record.write();
    EXPECT_EQ(onDisk(), (QList<PlaceMark>{{"A0", "Kept Pixel"}, {"A1", "Pixel"}}));
    EXPECT_FALSE(record.lastFailure());

    // The end of the run: a disk that sits on the write holds it only while the newest snapshot adds a mark.
    const std::shared_ptr<SerialFileWriter> writer = SerialFileWriter::forPath(file());
    writer->setStalledForTesting(true);
    record.setMark("A3", "Watch", true);
    EXPECT_FALSE(record.flushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    writer->setStalledForTesting(false);
    settle();
    record.forget({"A3"});
    writer->setStalledForTesting(true);
    record.write();
    EXPECT_TRUE(record.flushUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))
        << "the end of the run waited for a write that only takes a mark away";
    writer->setStalledForTesting(false);
    settle();
}

} // namespace
