// The main window's model over real stores, a real simulator on virtual time, the stand-in map model and a
// scripted device hub: what the window tests build on.
#pragma once

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"
#include "tests/Simulation/FakeDeviceHub.h"
#include "tests/support/MainWindow/StandInMapModel.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace orvex::test {

// Roads answer after a scripted delay of the virtual clock (one per request, in request order), each road a
// three-point line through a marker latitude so a test can tell which answer landed where.
class ScriptedDirections : public DirectionsService {
public:
    explicit ScriptedDirections(Clock& clock) : m_clock(clock) {}

    QList<double> delays;
    int requests = 0;
    bool failAll = false;

    QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double) override
    {
        const int index = requests++;
        const double delay = index < delays.size() ? delays[index] : 0.0;
        const bool fail = failAll;
        if (delay > 0)
            co_await m_clock.sleep(delay);
        if (fail)
            throw GeoServiceError(GeoServiceError::Kind::noResult);
        co_return QList<LocationCoordinate>{request.source, LocationCoordinate{50.0 + index, 0}, request.destination};
    }

private:
    Clock& m_clock;
};

inline Waypoint point(const QString& id, double lat, double lon, WaypointType type = WaypointType::waypoint)
{
    return Waypoint{id, CodableCoordinate{lat, lon}, id, type};
}

inline Route storedRoute(const QString& id, const QString& name, QList<Waypoint> points,
                         MovementMode mode = MovementMode::walk, bool returnToStart = false)
{
    Route route;
    route.id = id;
    route.name = name;
    route.waypoints = std::move(points);
    route.movementMode = mode;
    route.speed = 36;
    route.isReturnToStart = returnToStart;
    route.createdAt = route.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000);
    return route;
}

// Files in the harness's folder before anything reads it (the settings at "defaults.json", the lists under
// "store/"): a profile an earlier run left.
using FilesAtStart = QList<std::pair<QString, QByteArray>>;

struct MainWindowFolder {
    explicit MainWindowFolder(const FilesAtStart& files)
    {
        for (const auto& [name, bytes] : files) {
            const QString path = temp.filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }
    }
    QTemporaryDir temp;
};

struct MainWindowHarness : MainWindowFolder {
    VirtualClock clock;
    FakeDeviceHub hub{clock};
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    UserPreferences preferences{defaults};
    LogStore logStore{defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                      LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")}};
    LocationStorage storage{temp.path() + QStringLiteral("/store"), defaults, clock};
    LocationSimulator simulator{clock};
    StandInMapModel map{simulator};
    NotificationCenter notifications;
    ScriptedDirections directions{clock};
    std::unique_ptr<MainScene> scene;

    explicit MainWindowHarness(const FilesAtStart& files = {}) : MainWindowFolder(files)
    {
        simulator.setDeviceManager(&hub);
        logStore.setEntries({}); // the start banner
        scene = std::make_unique<MainScene>(MainScene::Services{simulator, &hub, storage, preferences, logStore, map,
                                                                defaults, notifications, clock, nullptr, &directions});
        processEvents();
    }

    SimulationViewModel& playback() { return scene->simulationViewModel(); }

    void addRoutes(const QList<Route>& routes)
    {
        QList<Route> all = storage.routes();
        all.append(routes);
        storage.setRoutes(all);
    }

    std::optional<Route> route(const QString& id) const
    {
        for (const Route& r : storage.routes())
            if (r.id == id)
                return r;
        return std::nullopt;
    }

    // The store's lines as (text, role) lists, oldest first.
    QList<QList<LogSegment>> lines() const
    {
        QList<QList<LogSegment>> result;
        for (const LogEntry& entry : logStore.entries())
            result.append(entry.segments);
        return result;
    }

    QStringList plainLines() const
    {
        QStringList result;
        for (const LogEntry& entry : logStore.entries())
            result.append(entry.plainText());
        return result;
    }

    // Plays `route` far enough that it is navigating.
    void play(const Route& route)
    {
        playback().loadRoute(route);
        playback().play();
        processEvents();
    }
};

} // namespace orvex::test
