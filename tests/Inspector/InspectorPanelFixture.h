// The side panel's model without widgets, over a real device hub whose platforms are scripted, a real place and
// route store in a temporary folder and a real log; the window's side is a recording host.
#pragma once

#include "Orvex/Inspector/InspectorPanel.h"

#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Pasteboard.h"
#include "Orvex/Platform/RuntimeDirectory.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/FakeDevicePlatform.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace orvex::test {

using Segments = QList<LogSegment>;

inline constexpr auto plain = LogSegmentRole::plain;
inline constexpr auto name = LogSegmentRole::name;

inline Device makeDevice(const QString& id, const QString& deviceName, DevicePlatform platform,
                  DeviceTransport transport = DeviceTransport::simulator,
                  DeviceConnectionState state = DeviceConnectionState::disconnected())
{
    Device device;
    device.id = id;
    device.name = deviceName;
    device.platform = platform;
    device.transport = transport;
    device.availableTransports = {transport};
    device.connectionState = state;
    return device;
}

inline LocationBookmark makePlace(const QString& id, const QString& title, double lat, double lon)
{
    LocationBookmark place;
    place.id = id;
    place.title = title;
    place.coordinate = {lat, lon};
    place.createdAt = place.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return place;
}

inline Route makeRoute(const QString& id, const QString& routeName, qint64 created, int waypoints = 2)
{
    Route route;
    route.id = id;
    route.name = routeName;
    route.speed = 10;
    route.createdAt = route.updatedAt = QDateTime::fromSecsSinceEpoch(created, Qt::UTC);
    for (int i = 0; i < waypoints; ++i)
        route.waypoints.append({id + QString::number(i), {25.0 + i * 0.01, 121.5}, {}, WaypointType::waypoint});
    return route;
}

inline QCoro::Task<QList<Device>> recordScan(QStringList* scans, std::shared_ptr<FakeDevicePlatform> platform, QString label)
{
    *scans << label;
    co_return co_await platform->discoverDevices();
}

// The window's side of the panel: its selections and the calls it receives, in order.
struct RecordingHost {
    InspectorTab tab = InspectorTab::devices;
    std::optional<QString> bookmarkId;
    std::optional<QString> routeId;
    std::optional<QString> editingRouteId;
    QSet<QString> computing;
    bool mapTarget = false;
    bool playing = false;
    QStringList calls;

    InspectorPanel::Host host()
    {
        InspectorPanel::Host h;
        h.selectedTab = [this] { return tab; };
        h.setSelectedTab = [this](InspectorTab t) { tab = t; };
        h.selectedBookmarkId = [this] { return bookmarkId; };
        h.setSelectedBookmarkId = [this](std::optional<QString> id) { bookmarkId = id; };
        h.selectedRouteId = [this] { return routeId; };
        h.setSelectedRouteId = [this](std::optional<QString> id) { routeId = id; };
        h.activeEditingRouteId = [this] { return editingRouteId; };
        h.computingSegmentRouteIds = [this] { return computing; };
        h.hasMapTarget = [this] { return mapTarget; };
        h.isRoutePlaying = [this] { return playing; };
        h.onClearMapMarkers = [this] { calls << QStringLiteral("clearMarkers"); };
        h.onLocateToBookmark = [this](const LocationBookmark& b) { calls << QStringLiteral("locate:") + b.id; };
        h.onTeleportToBookmark = [this](const LocationBookmark& b) { calls << QStringLiteral("teleport:") + b.id; };
        h.onUpdateTargetLocationName = [this](std::optional<QString> n) {
            calls << QStringLiteral("targetName:") + n.value_or(QStringLiteral("none"));
        };
        h.onSelectRoute = [this](const Route& r) { calls << QStringLiteral("selectRoute:") + r.id; };
        h.onRequestNewRoute = [this] { calls << QStringLiteral("newRoute"); };
        h.onRequestEditRoute = [this](const Route& r) { calls << QStringLiteral("editRoute:") + r.id; };
        h.onRequestComputeSegments = [this](const QString& id) { calls << QStringLiteral("compute:") + id; };
        h.onRequestEditBookmark = [this](const LocationBookmark& b) { calls << QStringLiteral("editPlace:") + b.id; };
        h.onRequestCreateBookmark = [this] { calls << QStringLiteral("createPlace"); };
        h.onResolveDescriptor = [this](const LocationBookmark& b) { calls << QStringLiteral("resolve:") + b.id; };
        return h;
    }
};

class InspectorPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        logStore = std::make_unique<LogStore>(*defaults, std::make_unique<LogFileManager>(dir.filePath("logs")),
                                              LogStore::AppVersion{"1.0", "1"});
        storage = std::make_unique<LocationStorage>(dir.filePath(QStringLiteral("store")), *defaults, Clock::system());
        preferences = std::make_unique<UserPreferences>(*defaults);
        sim = std::make_shared<FakeDevicePlatform>(DevicePlatform::iOSSimulator);
        ios = std::make_shared<FakeDevicePlatform>(DevicePlatform::iOSDevice);
        android = std::make_shared<FakeDevicePlatform>(DevicePlatform::android);
        DeviceManager::Platforms platforms;
        // Each scan is recorded in one list, so the order across the three platforms shows.
        auto scanning = [this](std::shared_ptr<FakeDevicePlatform> platform, QString label) {
            return DeviceManager::ScanningPlatform{
                platform, [this, platform, label] { return recordScan(&scans, platform, label); }, {}};
        };
        platforms.simulator = scanning(sim, QStringLiteral("simulators"));
        platforms.device = scanning(ios, QStringLiteral("physical"));
        platforms.android = scanning(android, QStringLiteral("android"));
        hub = std::make_unique<DeviceManager>(std::move(platforms), nullptr, Clock::system());
        panel = std::make_unique<InspectorPanel>(
            InspectorPanel::Services{*storage, *logStore, *hub, *preferences, *defaults}, window.host());
        panel->setTerminalLauncher([this](const QString& path) { launched << path; });
        baseline = logStore->entries().size();
    }

    void TearDown() override
    {
        panel.reset();
        hub.reset();
    }

    QList<LogEntry> newEntries() const { return logStore->entries().mid(baseline); }
    Segments lastSegments() const { return logStore->entries().constLast().segments; }
    QString lastLine() const { return logStore->entries().constLast().plainText(); }
    QStringList bookmarkIds(const QList<LocationBookmark>& list) const
    {
        QStringList ids;
        for (const auto& b : list)
            ids << b.id;
        return ids;
    }
    QStringList routeIds(const QList<Route>& list) const
    {
        QStringList ids;
        for (const auto& r : list)
            ids << r.id;
        return ids;
    }
    void seedDevices(QList<Device> simulators, QList<Device> physical, QList<Device> androids)
    {
        sim->scanResult = std::move(simulators);
        ios->scanResult = std::move(physical);
        android->scanResult = std::move(androids);
        runTask(hub->refreshSimulators());
        runTask(hub->refreshPhysicalDevices());
        runTask(hub->refreshAndroidDevices(2));
        scans.clear();
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LogStore> logStore;
    std::unique_ptr<LocationStorage> storage;
    std::unique_ptr<UserPreferences> preferences;
    std::shared_ptr<FakeDevicePlatform> sim, ios, android;
    std::unique_ptr<DeviceManager> hub;
    RecordingHost window;
    std::unique_ptr<InspectorPanel> panel;
    QStringList scans;
    QStringList launched;
    qsizetype baseline = 0;
};

} // namespace orvex::test
