// The app's own update check against the shared fake web service: what each answer offers (optional, mandatory,
// nothing), what is ignored (malformed, another platform, an insecure download address), the skip and the re-check.
#include "Orvex/App/AppUpdateService.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/FakeWebService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <qcoro/qcoronetworkreply.h>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Kind = AppUpdateService::PendingUpdate::Kind;

namespace {

// A plain GET with Qt's own client: the test's way to reach the fake service, independent of the app's web client.
QCoro::Task<AppUpdateService::HttpAnswer> fetchWithQt(QNetworkAccessManager* network, QUrl url,
                                                      QList<QPair<QByteArray, QByteArray>> headers, double)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = network->get(request);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw OrvexError(reply->errorString());
    co_return AppUpdateService::HttpAnswer{status, reply->readAll()};
}

QJsonObject latestJson(const QString& version, const QString& minRequired = {},
                       const QString& url = QStringLiteral("https://downloads.example.com/orvex.AppImage"))
{
    QJsonObject json{{QStringLiteral("platform"), QStringLiteral("linux")},
                     {QStringLiteral("version"), version},
                     {QStringLiteral("downloadUrl"), url},
                     {QStringLiteral("releaseNotes"), QStringLiteral("修正錯誤")}};
    if (!minRequired.isEmpty())
        json.insert(QStringLiteral("minRequiredVersion"), minRequired);
    return json;
}

class AppUpdateServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(web.start(&why)) << why.toStdString();
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    }

    std::unique_ptr<AppUpdateService> makeService(const QString& current = QStringLiteral("1.4.0"))
    {
        AppUpdateService::Dependencies deps;
        QNetworkAccessManager* net = &network;
        deps.fetch = [net](QUrl url, QList<QPair<QByteArray, QByteArray>> headers, double timeout) {
            return fetchWithQt(net, std::move(url), std::move(headers), timeout);
        };
        deps.apiBaseURL = web.url();
        deps.currentVersion = current;
        deps.clientIdentifier = QStringLiteral("orvex-linux/") + current;
        deps.defaults = defaults.get();
        deps.clock = &clock;
        deps.openURL = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        return std::make_unique<AppUpdateService>(std::move(deps));
    }

    void answer(const QJsonObject& state) { ASSERT_TRUE(web.setState(QStringLiteral("app_update"), state)); }
    void answerLatest(const QJsonObject& latest)
    {
        answer({{QStringLiteral("latest"), QJsonObject{{QStringLiteral("linux"), latest}}}});
    }

    QTemporaryDir dir;
    FakeWebService web;
    QNetworkAccessManager network;
    VirtualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    QList<QUrl> opened;
};

} // namespace

TEST(AppUpdateVersions, CompareNumericallyByDottedParts)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10.0", "1.9.0", 1}, {"1.2", "1.2.0", 0},   {"1.2.0.1", "1.2", 1}, {"2.0.0", "10.0.0", -1},
        {"01.02", "1.2", 0},    {"1.0.0", "1.0.1", -1}, {"0.1.0", "0.1.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdateService::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
    }
}

TEST(AppUpdateVersions, WhatAnAnswerOffers)
{
    const struct {
        const char* latest;
        const char* minRequired; // "" = absent
        const char* skipped;     // "" = none
        std::optional<Kind> expected;
    } cases[] = {
        {"1.5.0", "", "", Kind::optional},
        {"1.4.0", "", "", std::nullopt},         // the same version
        {"1.3.9", "", "", std::nullopt},         // older
        {"1.5.0", "", "1.5.0", std::nullopt},    // skipped
        {"1.5.0", "", "1.4.5", Kind::optional},  // another version was skipped
        {"1.5.0", "1.4.0", "", Kind::optional},  // the minimum is this version: still supported
        {"1.5.0", "1.4.1", "1.5.0", Kind::mandatory}, // skipping never escapes a required update
        {"1.4.0", "1.5.0", "", Kind::mandatory}, // required above current even when "latest" is not
    };
    for (const auto& c : cases) {
        AppUpdateService::LatestVersion latest;
        latest.platform = QStringLiteral("linux");
        latest.version = QString::fromLatin1(c.latest);
        if (*c.minRequired)
            latest.minRequiredVersion = QString::fromLatin1(c.minRequired);
        latest.downloadUrl = QUrl(QStringLiteral("https://example.com/d"));
        const std::optional<QString> skipped =
            *c.skipped ? std::optional<QString>(QString::fromLatin1(c.skipped)) : std::nullopt;
        const auto offer = AppUpdateService::evaluate(latest, QStringLiteral("1.4.0"), skipped);
        SCOPED_TRACE(std::string(c.latest) + " min " + c.minRequired + " skipped " + c.skipped);
        ASSERT_EQ(offer.has_value(), c.expected.has_value());
        if (offer)
            EXPECT_EQ(offer->kind, *c.expected);
    }
}

TEST(AppUpdateVersions, AnswersThatAreIgnored)
{
    const QJsonObject good = latestJson(QStringLiteral("2.0.0"));
    ASSERT_TRUE(AppUpdateService::latestVersionFromJson(good, QStringLiteral("linux")));

    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject json = good;
        if (value.isUndefined())
            json.remove(QString::fromLatin1(key));
        else
            json.insert(QString::fromLatin1(key), value);
        return json;
    };
    const struct {
        const char* name;
        QJsonObject json;
        bool accepted;
    } cases[] = {
        {"another platform", with("platform", QStringLiteral("mac")), false},
        {"no version", with("version", QJsonValue::Undefined), false},
        {"no download address", with("downloadUrl", QJsonValue::Undefined), false},
        {"no platform", with("platform", QJsonValue::Undefined), false},
        {"a version that is not a number", with("version", QStringLiteral("two")), false},
        {"a version of the wrong type", with("version", 2), false},
        {"a minimum that is not a number", with("minRequiredVersion", QStringLiteral("soon")), false},
        {"plain http to another host", with("downloadUrl", QStringLiteral("http://downloads.example.com/o")), false},
        {"a script address", with("downloadUrl", QStringLiteral("javascript:alert(1)")), false},
        {"a local file", with("downloadUrl", QStringLiteral("file:///etc/passwd")), false},
        {"credentials in the address", with("downloadUrl", QStringLiteral("https://u:p@example.com/o")), false},
        {"plain http to this machine", with("downloadUrl", QStringLiteral("http://127.0.0.1:8080/o")), true},
        {"no release notes", with("releaseNotes", QJsonValue::Undefined), true},
        {"release notes of the wrong type", with("releaseNotes", QJsonArray{1}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppUpdateService::latestVersionFromJson(c.json, QStringLiteral("linux")).has_value(), c.accepted)
            << c.name;
}

TEST_F(AppUpdateServiceTest, EachAnswerOfTheServiceDoesWhatItShould)
{
    const struct {
        const char* name;
        QJsonObject state;
        std::optional<Kind> expected;
    } cases[] = {
        {"optional", {{"latest", QJsonObject{{"linux", latestJson("1.5.0")}}}}, Kind::optional},
        {"mandatory", {{"latest", QJsonObject{{"linux", latestJson("1.6.0", "1.5.0")}}}}, Kind::mandatory},
        {"up to date", {{"latest", QJsonObject{{"linux", latestJson("1.4.0")}}}}, std::nullopt},
        {"malformed", {{"raw", "{\"platform\": \"linux\", \"version\": "}}, std::nullopt},
        {"not an object", {{"raw", "[1, 2]"}}, std::nullopt},
        {"only another platform", {{"latest", QJsonObject{{"mac", latestJson("9.0.0")}}}}, std::nullopt},
        {"insecure download",
         {{"latest", QJsonObject{{"linux", latestJson("1.5.0", {}, "http://downloads.example.com/o")}}}},
         std::nullopt},
        {"server error", {{"status", 500}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(web.reset());
        answer(c.state);
        auto service = makeService();
        runTask(service->checkForUpdate());
        ASSERT_EQ(service->pendingUpdate().has_value(), c.expected.has_value());
        if (c.expected)
            EXPECT_EQ(service->pendingUpdate()->kind, *c.expected);

        const auto requests = web.requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, QStringLiteral("GET"));
        EXPECT_EQ(requests[0].path, QStringLiteral("/app/latest"));
        EXPECT_EQ(requests[0].query, (QMap<QString, QString>{{QStringLiteral("platform"), QStringLiteral("linux")}}));
        EXPECT_EQ(requests[0].headers.value(QStringLiteral("x-client")), QStringLiteral("orvex-linux/1.4.0"));
        EXPECT_TRUE(defaults->doubleValue(AppUpdateService::lastCheckKey).has_value());
    }
}

TEST_F(AppUpdateServiceTest, ASkippedVersionIsNotOfferedAgainButANewerOneIs)
{
    answerLatest(latestJson(QStringLiteral("1.5.0")));
    auto service = makeService();
    QSignalSpy changed(service.get(), &AppUpdateService::pendingUpdateChanged);
    runTask(service->checkForUpdate());
    ASSERT_TRUE(service->pendingUpdate());
    EXPECT_EQ(service->pendingUpdate()->latest.releaseNotes, QStringLiteral("修正錯誤"));

    service->skipVersion();
    EXPECT_FALSE(service->pendingUpdate());
    EXPECT_EQ(defaults->stringValue(AppUpdateService::skippedVersionKey), QStringLiteral("1.5.0"));
    EXPECT_EQ(changed.size(), 2);

    runTask(service->checkForUpdate());
    EXPECT_FALSE(service->pendingUpdate());

    answerLatest(latestJson(QStringLiteral("1.5.1")));
    runTask(service->checkForUpdate());
    ASSERT_TRUE(service->pendingUpdate());
    EXPECT_EQ(service->pendingUpdate()->latest.version, QStringLiteral("1.5.1"));
}

TEST_F(AppUpdateServiceTest, ChecksAgainADayAfterTheLastCheckButNeverWithinAMinute)
{
    answerLatest(latestJson(QStringLiteral("1.4.0")));
    auto service = makeService();
    QSignalSpy finished(service.get(), &AppUpdateService::checkFinished);
    runTask(service->checkForUpdate());
    ASSERT_EQ(finished.size(), 1);

    clock.advance(AppUpdateService::recheckIntervalSeconds - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(web.requests().size(), 1);
    clock.advance(1);
    ASSERT_TRUE(finished.size() == 2 || finished.wait(10000));
    EXPECT_EQ(web.requests().size(), 2);

}

TEST(AppUpdateVersions, RecheckDelayFollowsTheStoredLastCheck)
{
    const double day = AppUpdateService::recheckIntervalSeconds;
    const double now = 1'800'000'000;
    const struct {
        const char* name;
        std::optional<double> last;
        double expected;
    } cases[] = {
        {"never checked", std::nullopt, day},
        {"just checked", now, day},
        {"checked ten hours ago", now - 36000, day - 36000},
        {"checked a day minus 5 s ago: a minute, not 5 s", now - day + 5, 60},
        {"checked a week ago", now - 7 * day, 60},
        {"stored time in the future (clock set back)", now + 30 * day, day},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(AppUpdateService::recheckDelaySeconds(c.last, now), c.expected) << c.name;
}

TEST_F(AppUpdateServiceTest, OpensOnlySafeDownloadAddresses)
{
    auto service = makeService();
    AppUpdateService::LatestVersion latest;
    latest.version = QStringLiteral("2.0.0");
    latest.downloadUrl = QUrl(QStringLiteral("https://downloads.example.com/orvex"));
    EXPECT_TRUE(service->openDownload(latest));
    latest.downloadUrl = QUrl(QStringLiteral("http://downloads.example.com/orvex"));
    EXPECT_FALSE(service->openDownload(latest));
    latest.downloadUrl = QUrl(QStringLiteral("file:///usr/bin/xterm"));
    EXPECT_FALSE(service->openDownload(latest));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://downloads.example.com/orvex"))});
}

TEST_F(AppUpdateServiceTest, NoAnswerLeavesTheOfferAsItWas)
{
    answerLatest(latestJson(QStringLiteral("1.5.0")));
    auto service = makeService();
    runTask(service->checkForUpdate());
    ASSERT_TRUE(service->pendingUpdate());
    const auto offered = service->pendingUpdate();

    web.stop();
    runTask(service->checkForUpdate());
    EXPECT_EQ(service->pendingUpdate(), offered);
}

// Offline, the check writes one quiet line at every start: no warning with causes and remedies.
TEST_F(AppUpdateServiceTest, NoNetworkIsOneQuietLine)
{
    LogStore log(*defaults, std::make_unique<LogFileManager>(dir.filePath(QStringLiteral("logs"))),
                 LogStore::AppVersion{QStringLiteral("1.4.0"), QStringLiteral("1")});
    log.setEntries({});
    AppUpdateService::Dependencies deps;
    deps.fetch = [](QUrl, QList<QPair<QByteArray, QByteArray>>, double) -> QCoro::Task<AppUpdateService::HttpAnswer> {
        throw HttpTransportError(HttpTransportError::Code::cannotConnectToHost, QStringLiteral("127.0.0.1:9"),
                                 QStringLiteral("Connection refused"));
        co_return {};
    };
    deps.apiBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/api"));
    deps.currentVersion = QStringLiteral("1.4.0");
    deps.defaults = defaults.get();
    deps.clock = &clock;
    deps.logStore = &log;
    AppUpdateService service(std::move(deps));
    const qsizetype before = log.entries().size();
    runTask(service.checkForUpdate());
    ASSERT_EQ(log.entries().size(), before + 1);
    const LogEntry line = log.entries().back();
    EXPECT_EQ(line.level, LogLevel::info);
    EXPECT_FALSE(line.plainText().contains(u'\n')) << line.plainText().toStdString();
    EXPECT_EQ(line.plainText(), QStringLiteral("暫時無法檢查 Orvex 更新：無法連上伺服器（127.0.0.1:9：Connection refused）"));
}

TEST_F(AppUpdateServiceTest, AForcedUpdateIsNeverSoftenedByALaterAnswer)
{
    answerLatest(latestJson(QStringLiteral("1.6.0"), QStringLiteral("1.5.0")));
    auto service = makeService();
    runTask(service->checkForUpdate());
    ASSERT_TRUE(service->pendingUpdate());
    EXPECT_EQ(service->pendingUpdate()->kind, Kind::mandatory);

    answerLatest(latestJson(QStringLiteral("1.7.0")));
    runTask(service->checkForUpdate());
    EXPECT_EQ(service->pendingUpdate()->kind, Kind::mandatory);
}

TEST(AppUpdateVersions, RequestAddressUnderTheApiBase)
{
    EXPECT_EQ(AppUpdateService::latestVersionURL(QUrl(QStringLiteral("https://api.example.com/api"))),
              QUrl(QStringLiteral("https://api.example.com/api/app/latest?platform=linux")));
    EXPECT_EQ(AppUpdateService::latestVersionURL(QUrl(QStringLiteral("https://api.example.com/api/"))),
              QUrl(QStringLiteral("https://api.example.com/api/app/latest?platform=linux")));
    EXPECT_EQ(AppUpdateService::latestVersionURL(QUrl(QStringLiteral("http://127.0.0.1:8080"))),
              QUrl(QStringLiteral("http://127.0.0.1:8080/app/latest?platform=linux")));
}
