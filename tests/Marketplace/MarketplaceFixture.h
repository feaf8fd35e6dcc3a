// Marketplace records as the service answers them, and the fixture of the import and detail tests: the fake web
// service holding one route and one place, a signed-in keychain, a library in a temporary folder, and the two
// importers with scripted alerts.
#pragma once

#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/PoiImportCoordinator.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvex::test {

using namespace Qt::StringLiterals;

inline QJsonObject routeRecord()
{
    return {{"id", "rte_walk01"},
            {"title", "河濱"},
            {"description", ""},
            {"movementMode", "CAR"},
            {"speed", 12.5},
            {"isLooping", true},
            {"isReversed", false},
            {"isReturnToStart", false},
            {"tags", QJsonArray{}},
            {"installCount", 1},
            {"averageRating", 4},
            {"ratingCount", 1},
            {"viewCount", 9},
            {"publishedAt", "2025-03-01T08:30:00Z"},
            {"owner", QJsonObject{{"id", "u1"}, {"displayName", "小明"}}},
            {"waypoints", QJsonArray{QJsonObject{{"id", "w1"}, {"latitude", 25.0}, {"longitude", 121.5}, {"type", "waypoint"}},
                                     QJsonObject{{"id", "w2"}, {"latitude", 25.01}, {"longitude", 121.5}, {"name", "終點"},
                                                 {"type", "Stopover"}}}},
            {"navigationSegments", QJsonArray{}}};
}

inline QJsonObject poiRecord()
{
    return {{"id", "poi_hill01"}, {"title", "象山"}, {"description", "步道"}, {"categoryId", "nature"},
            {"tags", QJsonArray{}}, {"averageRating", 5}, {"ratingCount", 1}, {"viewCount", 2},
            {"publishedAt", "2025-03-01T08:30:00Z"}, {"owner", QJsonObject{{"id", "u1"}, {"displayName", "小明"}}},
            {"latitude", 25.027}, {"longitude", 121.576}};
}

class ScriptedAlerts : public MarketplaceAlertPresenter {
public:
    QCoro::Task<int> present(MarketplaceAlert alert) override
    {
        shown << alert;
        co_return answer;
    }
    void activateApplication() override { ++activations; }

    QList<MarketplaceAlert> shown;
    int answer = 0;
    int activations = 0;
};

class MarketplaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        KeychainTokenStore::remove();
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, QDateTime::currentDateTimeUtc().addSecs(3600)});
        web.mergeState(u"marketplace"_s, QJsonObject{{"routes", QJsonObject{{"rte_walk01", routeRecord()}}},
                                                     {"pois", QJsonObject{{"poi_hill01", poiRecord()}}}});
        requestServices.authClient = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        requestServices.notifications = &notifications;
        installService = std::unique_ptr<MarketplaceInstallService>(newInstallService());
        storage = makeStorage();
        logStore = std::make_unique<LogStore>(defaults, std::make_unique<LogFileManager>(temp.filePath(u"logs"_s)),
                                              LogStore::AppVersion{u"1.0"_s, u"1"_s});
        notifications.observe(AppNotification::importedRouteDidSave, &notifications,
                              [this](const QVariantMap& info) { routePosts << info; });
        notifications.observe(AppNotification::importedPoiDidSave, &notifications,
                              [this](const QVariantMap& info) { poiPosts << info; });
        MarketplaceImportServices importServices{installService.get(), storage.get(), logStore.get(), &alerts,
                                                 [this] { return signedIn; }, &notifications,
                                                 [this] { return heldBack; },
                                                 [this]() -> QCoro::Task<> {
                                                     ++unlocks;
                                                     if (unlock)
                                                         unlock();
                                                     co_return;
                                                 }};
        routes = std::make_unique<RouteImportCoordinator>(importServices);
        pois = std::make_unique<PoiImportCoordinator>(importServices);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    // A service of its own on the fake, as each detail sheet gets.
    MarketplaceInstallService* newInstallService() { return new MarketplaceInstallService(web.url(), requestServices); }
    std::unique_ptr<LocationStorage> makeStorage()
    {
        return std::make_unique<LocationStorage>(temp.filePath(u"store"_s), defaults, Clock::system());
    }
    int marketplaceRequests()
    {
        int count = 0;
        for (const auto& request : web.requests())
            count += request.path.startsWith(u"/marketplace/"_s);
        return count;
    }
    int entriesContaining(const QString& text)
    {
        int count = 0;
        for (const LogEntry& entry : logStore->entries())
            count += entry.plainText().contains(text);
        return count;
    }

    QTemporaryDir temp;
    UserDefaults defaults{temp.filePath(u"defaults.json"_s)};
    FakeWebService web;
    HttpSession http;
    NotificationCenter notifications;
    ScriptedAlerts alerts;
    AuthorizedRequestServices requestServices;
    bool signedIn = true;
    // A sign-in a locked keyring holds back, and what the offered unlock does to it.
    bool heldBack = false;
    std::function<void()> unlock;
    int unlocks = 0;
    std::unique_ptr<MarketplaceInstallService> installService;
    std::unique_ptr<LocationStorage> storage;
    std::unique_ptr<LogStore> logStore;
    std::unique_ptr<RouteImportCoordinator> routes;
    std::unique_ptr<PoiImportCoordinator> pois;
    QList<QVariantMap> routePosts;
    QList<QVariantMap> poiPosts;
};

} // namespace orvex::test
