// A signed-in sharing client and a category service against the app's fake web service, for the share forms.
#pragma once

#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace orvex::test {

class ShareSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace Qt::StringLiterals;
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        // A new share leaves a note in the data folder while it is sent: never the developer's own.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        KeychainTokenStore::remove();
        // Stored covers are fetched under the web address: it must be the fake, never the internet.
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url().toString());
        client = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        web.mergeState(u"account"_s, QJsonObject{{"now", double(clock.currentDateTime().toSecsSinceEpoch())},
                                                 {"currentRefresh", "refresh-1"}});
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, clock.currentDateTime().addSecs(3600)});
        AuthorizedRequestServices services;
        services.authClient = client;
        services.clock = &clock;
        services.refresher = &refresher;
        services.notifications = &notifications;
        services.sleeper = [](double, CancellationToken token) -> QCoro::Task<> {
            token.throwIfCancelled();
            co_return;
        };
        sharing = std::make_unique<SharingService>(web.url(), services);
        categories = std::make_unique<CategoryService>(&http, web.url(), clock);
    }
    void TearDown() override
    {
        sharing.reset();
        BundleInfo::removeValue(QStringLiteral("OrvexWebBaseURL"));
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    // Each /shared request takes the next of these answers instead of the normal one.
    void script(QJsonArray answers)
    {
        using namespace Qt::StringLiterals;
        web.mergeState(u"sharing"_s, QJsonObject{{"answers", answers}});
    }
    QJsonObject lastBody(const QString& path) { return web.requests(path).last().json.toObject(); }

    QTemporaryDir dataHome;
    FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<SharingService> sharing;
    std::unique_ptr<CategoryService> categories;
};

} // namespace orvex::test
