// The app as main builds it, over a profile of its own whose directions address is a loopback router (a closed port
// for every other service), with routes imported through the route panel's own import action. Header-only.
#pragma once

#include "Orvex/App/AppContainer.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Map/MapAreaView.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/App/AppQuit.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvex::test {

// A GPX file of one route through `points`, named `name`.
inline QString writeRouteGPX(const QString& path, const QString& name, const QList<CodableCoordinate>& points)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray text = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>)"
                      + name.toUtf8() + "</name>\n";
    for (qsizetype i = 0; i < points.size(); ++i)
        text += QStringLiteral("<rtept lat=\"%1\" lon=\"%2\"><name>P%3</name></rtept>\n")
                    .arg(points[i].latitude, 0, 'f', 6)
                    .arg(points[i].longitude, 0, 'f', 6)
                    .arg(i)
                    .toUtf8();
    text += "</rte></gpx>\n";
    file.write(text);
    return path;
}

class AppOverRouter {
public:
    // `profile`, when given, is the folder of the data and caches, kept from one start of the app to the next.
    explicit AppOverRouter(const QString& directionsURL, const QString& profile = {})
        : m_profile(profile.isEmpty() ? m_home.path() : profile)
    {
        // The settings are read from one place for the whole process (UserDefaults::standard() is made once).
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_profile + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_profile + "/cache"));
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setBool("autoDetectSimulators", false);
        defaults.setBool("autoDetectPhysicalDevices", false);
        defaults.setBool("restoreLastLocation", false);
        defaults.setBool("hasCompletedOnboarding", true);
        const QString closed = QStringLiteral("http://127.0.0.1:9");
        for (const QString& key : {MapServiceSettings::kStandardTilesKey, QStringLiteral("map.tiles.satelliteURL"),
                                   QStringLiteral("map.tiles.hybridLabelsURL")})
            defaults.setString(key, closed + "/{z}/{x}/{y}.png");
        defaults.setString(MapServiceSettings::kDirectionsURLKey, directionsURL);
        for (const QString& key : {MapServiceSettings::kGeocoderURLKey, MapServiceSettings::kCompletionURLKey,
                                   MapServiceSettings::kOverpassURLKey})
            defaults.setString(key, closed);
        defaults.setString(QStringLiteral("TovrinUpdate.releaseURL"), QStringLiteral("https://127.0.0.1:9/releases/latest"));
        m_container = std::make_unique<AppContainer>();
        m_app = std::make_unique<OrvexApp>(*m_container);
        m_app->show();
        m_app->mainWindow()->resize(1280, 800);
        m_panel = &m_app->mainWindow()->findChild<InspectorPanelView*>()->panel();
        m_panel->selectTab(InspectorTab::routes);
        m_content = m_app->mainWindow()->findChild<MainWindowContent*>();
        m_windowAlert = m_panel->fileDialogs().alert;
    }
    ~AppOverRouter()
    {
        m_app.reset();
        m_container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AppContainer& container() { return *m_container; }
    OrvexApp& app() { return *m_app; }
    QMainWindow& window() { return *m_app->mainWindow(); }
    InspectorPanel& panel() { return *m_panel; }
    MainWindowContent& content() { return *m_content; }
    MapCanvas& canvas() { return *m_content->mapArea()->canvas(); }
    QString home() const { return m_home.path(); }

    // Starts an import, through the panel's action, of a route through `points`.
    void importRoute(const QString& name, const QList<CodableCoordinate>& points)
    {
        importFile(writeRouteGPX(m_home.filePath(name + QStringLiteral(".gpx")), name, points));
    }

    // Starts an import, through the panel's action, of the GPX file at `gpx`; an alert fails the test unless the
    // test takes the alerts itself (setAlertHandler).
    void importFile(const QString& gpx)
    {
        InspectorPanel::FileDialogs dialogs;
        dialogs.open = [gpx](QString, std::function<void(std::optional<QString>)> done) { done(gpx); };
        dialogs.alert = m_onAlert ? m_onAlert : [](QString title, QString message) {
            ADD_FAILURE() << title.toStdString() << ": " << message.toStdString();
        };
        m_panel->setFileDialogs(std::move(dialogs));
        m_panel->importGPX();
    }

    // Starts an export of `route`, through the panel's action, to the file at `path`.
    void exportRoute(const Route& route, const QString& path)
    {
        InspectorPanel::FileDialogs dialogs;
        dialogs.save = [path](QString, QString, std::function<void(std::optional<QString>)> done) { done(path); };
        dialogs.alert = m_onAlert ? m_onAlert : [](QString title, QString message) {
            ADD_FAILURE() << title.toStdString() << ": " << message.toStdString();
        };
        m_panel->setFileDialogs(std::move(dialogs));
        m_panel->exportGPX(route);
    }

    // For tests whose imports are meant to fail: the alerts of the imports started after this go to `onAlert`.
    void setAlertHandler(std::function<void(QString, QString)> onAlert) { m_onAlert = std::move(onAlert); }
    // The alerts of the imports and exports started after this are the window's own, as the user sees them.
    void keepWindowAlerts() { m_onAlert = m_windowAlert; }

    // The stored route named `name` once it has `legs` legs, the first of at least `firstLegPoints` points.
    std::optional<Route> routeWithLegs(const QString& name, qsizetype legs, int timeoutMs = 20000,
                                       qsizetype firstLegPoints = 2)
    {
        LocationStorage& storage = m_container->locationStorage();
        std::optional<Route> found;
        waitUntil([&] {
            for (const Route& route : storage.routes())
                if (route.name == name && route.navigationSegments.size() == legs
                    && route.navigationSegments.first().coordinates.size() >= firstLegPoints) {
                    found = route;
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }

private:
    QTemporaryDir m_home;
    QString m_profile;
    std::unique_ptr<AppContainer> m_container;
    std::unique_ptr<OrvexApp> m_app;
    InspectorPanel* m_panel = nullptr;
    MainWindowContent* m_content = nullptr;
    std::function<void(QString, QString)> m_onAlert;
    std::function<void(QString, QString)> m_windowAlert;
};

} // namespace orvex::test
