// A quit during a large GPX import: the import stops at the quit instead of holding the process until it is through
// the file, and nothing half-read is stored.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/FakeDevicePlatform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvex {
namespace {

using test::FakeDevicePlatform;

TEST(GPXImportQuit, AQuitStopsALargeImportAndStoresNothing)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    LogStore logStore(defaults, std::make_unique<LogFileManager>(dir.filePath("logs")),
                      LogStore::AppVersion{"1.0", "1"});
    LocationStorage storage(dir.filePath(QStringLiteral("store")), defaults, Clock::system());
    UserPreferences preferences(defaults);
    DeviceManager::Platforms platforms;
    const auto platform = [](DevicePlatform kind) {
        return DeviceManager::ScanningPlatform::of(std::make_shared<FakeDevicePlatform>(kind));
    };
    platforms.simulator = platform(DevicePlatform::iOSSimulator);
    platforms.device = platform(DevicePlatform::iOSDevice);
    platforms.android = platform(DevicePlatform::android);
    DeviceManager hub(std::move(platforms), nullptr, Clock::system());
    InspectorPanel panel(InspectorPanel::Services{storage, logStore, hub, preferences, defaults}, InspectorPanel::Host{});

    // A long recorded drive: 800,000 route points.
    const QString large = dir.filePath(QStringLiteral("drive.gpx"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte>)");
        QByteArray chunk;
        for (int i = 0; i < 10000; ++i)
            chunk += R"(<rtept lat="25.0339" lon="121.5644"/>)";
        for (int i = 0; i < 80; ++i)
            file.write(chunk);
        file.write("</rte></gpx>");
    }
    InspectorPanel::FileDialogs dialogs;
    dialogs.open = [large](QString, std::function<void(std::optional<QString>)> done) { done(large); };
    dialogs.alert = [](QString, QString) {};
    panel.setFileDialogs(std::move(dialogs));

    panel.importGPX();
    ASSERT_TRUE(panel.isWorkingOnGPX());
    QuitHolds::setQuitting();
    // What the quit waits for on the background pool ends; the import's worker is among it.
    EXPECT_TRUE(finishBackgroundWork(30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isWorkingOnGPX(); }, 30000));
    QuitHolds::setQuitting(false);
    EXPECT_TRUE(storage.routes().isEmpty());
    EXPECT_EQ(logStore.entries().constLast().plainText(), QStringLiteral("已取消匯入 GPX：drive.gpx"));
}

} // namespace
} // namespace orvex
