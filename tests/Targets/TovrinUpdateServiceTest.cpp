// The helper-app update check against a local HTTPS server: every result, what reaches the cache, the cool-down,
// and the https-only rule for the listing, the downloads and their redirects.
#include "Orvex/Targets/TovrinUpdateService.h"

#include "Orvex/Targets/TovrinPackage.h"
#include "tests/support/AndroidTestHttpsServer.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::ScopedEnvironment;
using orvex::androidtest::TestHttpsServer;
using orvex::test::runTask;
using Result = TovrinUpdateService::CheckResult;

namespace orvex {
// Results read as the settings window shows them.
void PrintTo(const TovrinUpdateService::CheckResult& result, std::ostream* os)
{
    *os << result.message().toStdString();
}
} // namespace orvex

namespace {

const QString kListing = QStringLiteral("/repos/kestrand/orvex-tovrin/releases/latest");
const QByteArray kPackage = QByteArrayLiteral("PK\x03\x04 release 1.3.0 package");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

class TovrinUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        env.set("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        server.trustCertificate();
        defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), server.url(kListing).toString());
        service = std::make_unique<TovrinUpdateService>(defaults, clock);
    }

    // A release with the given assets, each served at /download/<name>.
    void publish(const QString& tag, const QList<std::pair<QString, QByteArray>>& assets)
    {
        QByteArray list;
        for (const auto& [name, body] : assets) {
            if (!list.isEmpty())
                list += ',';
            const QString path = QStringLiteral("/download/") + name;
            list += "{\"name\": \"" + name.toUtf8() + "\", \"size\": 1, \"browser_download_url\": \""
                + server.url(path).toString().toUtf8() + "\"}";
            server.setResponse(path, {200, body, {}, false});
        }
        server.setJson(kListing, "{\"tag_name\": \"" + tag.toUtf8() + "\", \"name\": \"x\", \"assets\": [" + list + "]}");
    }
    static QByteArray sidecar(qint64 code, const QString& name, const QString& sha)
    {
        return "{\"versionCode\": " + QByteArray::number(code) + ", \"versionName\": \"" + name.toUtf8()
            + "\", \"sha256\": \"" + sha.toUtf8() + "\"}";
    }
    QString cached(const QString& name) const { return TovrinUpdateService::cacheDirectory() + u'/' + name; }
    double storedTime() const
    {
        return defaults.doubleValue(QString::fromLatin1(TovrinUpdateService::lastCheckKey)).value_or(-1);
    }
    double nowSince1970() const { return clock.currentDateTime().toMSecsSinceEpoch() / 1000.0; }

    QTemporaryDir dir;
    ScopedEnvironment env;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    VirtualClock clock;
    TestHttpsServer server;
    std::unique_ptr<TovrinUpdateService> service;
};

} // namespace

TEST_F(TovrinUpdate, NewerReleaseIsDownloadedCheckedAndCached)
{
    const QByteArray side = sidecar(13, QStringLiteral("1.3.0"), hexDigest(sha256Digest(kPackage)).toUpper());
    publish(QStringLiteral("v1.3.0"), {{QStringLiteral("app-unsigned.apk"), QByteArray("unsigned")},
                                       {QStringLiteral("Tovrin-1.3.0.apk.json"), side},
                                       {QStringLiteral("Tovrin-1.3.0.apk"), kPackage}});
    EXPECT_EQ(TovrinUpdateService::cachedAPKPath(), std::nullopt);
    QSignalSpy checking(service.get(), &TovrinUpdateService::isCheckingChanged);

    const Result result = runTask(service->checkForUpdate(false));

    EXPECT_EQ(result, Result::downloaded(QStringLiteral("1.3.0")));
    EXPECT_EQ(result.message(), QStringLiteral("已更新至 1.3.0"));
    EXPECT_EQ(service->lastResult(), result);
    EXPECT_FALSE(service->isChecking());
    EXPECT_EQ(checking.count(), 2);
    EXPECT_EQ(TovrinUpdateService::cachedAPKPath(), cached(QStringLiteral("latest.apk")));
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk"))), kPackage);
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk.json"))), side);
    EXPECT_EQ(QFile::permissions(cached(QStringLiteral("latest.apk"))) & QFileDevice::ReadOther, 0);
    EXPECT_DOUBLE_EQ(storedTime(), nowSince1970());

    const auto requests = server.requests();
    ASSERT_EQ(server.requestedPaths(), (QStringList{kListing, QStringLiteral("/download/Tovrin-1.3.0.apk.json"),
                                                   QStringLiteral("/download/Tovrin-1.3.0.apk")}));
    EXPECT_EQ(requests[0].headers.value("accept"), QByteArray("application/vnd.github+json"));
    EXPECT_EQ(requests[0].headers.value("user-agent"), QByteArray("Orvex-macOS"));
    EXPECT_EQ(requests[2].headers.value("user-agent"), QByteArray("Orvex-macOS"));

    // The next release with the same version code is already at hand.
    clock.advance(3600);
    EXPECT_EQ(runTask(service->checkForUpdate(false)), Result::upToDate(QStringLiteral("1.3.0")));
    EXPECT_EQ(server.requestedPaths().size(), 5);
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk"))), kPackage);
}

TEST_F(TovrinUpdate, ReleasesWithoutUsableAssets)
{
    publish(QStringLiteral("v2"), {{QStringLiteral("Tovrin.apk.json"), sidecar(20, QStringLiteral("2.0"), QStringLiteral("00"))},
                                   {QStringLiteral("app-unsigned.apk"), QByteArray("x")}});
    EXPECT_EQ(runTask(service->checkForUpdate(false)), Result::failed(QStringLiteral("release v2 無 signed APK")));
    // That answer counts as a completed check: the next automatic one waits for the cool-down.
    EXPECT_DOUBLE_EQ(storedTime(), nowSince1970());
    clock.advance(100);
    const Result cooling = runTask(service->checkForUpdate(false));
    EXPECT_EQ(cooling, Result::skipped(QStringLiteral("冷卻中（剩 3500 秒）")));
    EXPECT_EQ(cooling.message(), QStringLiteral("已跳過：冷卻中（剩 3500 秒）"));
    EXPECT_EQ(service->lastResult(), Result::failed(QStringLiteral("release v2 無 signed APK")));

    publish(QStringLiteral("v3"), {{QStringLiteral("Tovrin.apk"), QByteArray("x")}});
    EXPECT_EQ(runTask(service->checkForUpdate(true)), Result::failed(QStringLiteral("release v3 無 sidecar JSON")));
    EXPECT_EQ(service->lastResult()->message(), QStringLiteral("檢查失敗：release v3 無 sidecar JSON"));
}

TEST_F(TovrinUpdate, DigestMismatchLeavesTheCacheAsItWas)
{
    writeFile(cached(QStringLiteral("latest.apk")), "old package");
    writeFile(cached(QStringLiteral("latest.apk.json")), sidecar(5, QStringLiteral("0.5"), QStringLiteral("ab")));
    const QString wrong = QStringLiteral("0123456789abcdef").repeated(4);
    publish(QStringLiteral("v1.3.0"), {{QStringLiteral("Tovrin.apk"), kPackage},
                                       {QStringLiteral("Tovrin.apk.json"), sidecar(13, QStringLiteral("1.3.0"), wrong)}});
    const Result result = runTask(service->checkForUpdate(false));
    EXPECT_EQ(result, Result::failed(QStringLiteral("APK SHA-256 不符（期望 0123456789ab…，實算 ")
                                     + hexDigest(sha256Digest(kPackage)).left(12) + QStringLiteral("…）")));
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk"))), QByteArray("old package"));
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk.json"))), sidecar(5, QStringLiteral("0.5"), QStringLiteral("ab")));
    EXPECT_EQ(storedTime(), -1);
}

TEST_F(TovrinUpdate, HttpFailuresAndAnswersThatAreNotHttp)
{
    struct Case {
        TestHttpsServer::Response listing;
        bool withAssets;
        const char* expected;
    };
    const Case cases[] = {
        {{404, "{}", {}, false}, false, "HTTP 404（最新版本資訊）"},
        {{200, "garbage that is not HTTP\r\n\r\n", {}, true}, false, "HTTP -1（最新版本資訊）"},
        {{200, "{\"tag_name\": 3, \"assets\": []}", {}, false}, false, "版本資料格式不正確（最新版本資訊）"},
        {{}, true, "HTTP 500（Tovrin.apk）"},
    };
    for (const Case& c : cases) {
        if (c.withAssets) {
            publish(QStringLiteral("v9"), {{QStringLiteral("Tovrin.apk.json"), sidecar(90, QStringLiteral("9.0"), QStringLiteral("00"))},
                                           {QStringLiteral("Tovrin.apk"), kPackage}});
            server.setResponse(QStringLiteral("/download/Tovrin.apk"), {500, "boom", {}, false});
        } else {
            server.setResponse(kListing, c.listing);
        }
        EXPECT_EQ(runTask(service->checkForUpdate(true)), Result::failed(QString::fromUtf8(c.expected))) << c.expected;
        EXPECT_EQ(storedTime(), -1) << c.expected;
    }
    EXPECT_EQ(TovrinUpdateService::cachedAPKPath(), std::nullopt);
}

// Offline (nothing listening at the release address) the check answers in Chinese with Qt's detail after it, and
// logs one quiet line instead of a critical one at every start.
TEST_F(TovrinUpdate, AnUnreachableReleaseHostIsToldQuietlyAndInChinese)
{
    defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), QStringLiteral("https://127.0.0.1:9/r"));
    static QList<QtMsgType> levels;
    levels.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        levels.append(type);
    });
    const Result result = runTask(service->checkForUpdate(true));
    qInstallMessageHandler(previous);
    EXPECT_EQ(result.kind(), Result::Kind::failed);
    EXPECT_TRUE(result.payload().startsWith(QStringLiteral("無法連上伺服器（"))) << result.payload().toStdString();
    EXPECT_TRUE(result.payload().endsWith(QStringLiteral("；最新版本資訊）"))) << result.payload().toStdString();
    EXPECT_FALSE(levels.contains(QtCriticalMsg));
    EXPECT_FALSE(levels.contains(QtWarningMsg));
}

TEST_F(TovrinUpdate, OnlyHttpsIsFollowed)
{
    // A redirect within https is followed; one to plain http is refused before anything is fetched there.
    publish(QStringLiteral("v1.3.0"), {{QStringLiteral("Tovrin.apk.json"),
                                        sidecar(13, QStringLiteral("1.3.0"), hexDigest(sha256Digest(kPackage)))},
                                       {QStringLiteral("Tovrin.apk"), kPackage}});
    const QByteArray listing = server.requests().isEmpty() ? QByteArray() : QByteArray();
    Q_UNUSED(listing);
    server.setResponse(QStringLiteral("/moved"), {302, {}, {{"Location", server.url(kListing).toString().toUtf8()}}, false});
    defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), server.url(QStringLiteral("/moved")).toString());
    EXPECT_EQ(runTask(service->checkForUpdate(true)), Result::downloaded(QStringLiteral("1.3.0")));

    QUrl plain = server.url(kListing);
    plain.setScheme(QStringLiteral("http"));
    server.setResponse(QStringLiteral("/moved"), {302, {}, {{"Location", plain.toString().toUtf8()}}, false});
    const int before = server.requests().size();
    Result result = runTask(service->checkForUpdate(true));
    EXPECT_EQ(result.kind(), Result::Kind::failed);
    EXPECT_TRUE(result.payload().startsWith(QStringLiteral("拒絕非 https 的位址（最新版本資訊）"))) << result.payload().toStdString();
    EXPECT_EQ(server.requests().size(), before + 1);

    defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), plain.toString());
    result = runTask(service->checkForUpdate(true));
    EXPECT_TRUE(result.payload().startsWith(QStringLiteral("拒絕非 https 的位址（最新版本資訊）")));
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(TovrinUpdate, GuardsAgainstOverlapAndStaleTimes)
{
    publish(QStringLiteral("v1"), {{QStringLiteral("Tovrin.apk"), kPackage}});
    auto first = service->checkForUpdate(true);
    EXPECT_TRUE(service->isChecking());
    EXPECT_EQ(runTask(service->checkForUpdate(true)), Result::skipped(QStringLiteral("已有檢查進行中")));
    EXPECT_EQ(runTask(std::move(first)), Result::failed(QStringLiteral("release v1 無 sidecar JSON")));

    // A stored time in the future (a clock set back) does not hold checks off.
    defaults.setDouble(QString::fromLatin1(TovrinUpdateService::lastCheckKey), nowSince1970() + 86400);
    const int before = server.requests().size();
    EXPECT_EQ(runTask(service->checkForUpdate(false)).kind(), Result::Kind::failed);
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(TovrinUpdate, LaunchCheckRunsOnceAndSurvivesTheServiceGoingAway)
{
    publish(QStringLiteral("v1"), {{QStringLiteral("Tovrin.apk"), kPackage}});
    service->checkOnLaunch();
    ASSERT_TRUE(orvex::test::waitUntil([&] { return service->lastResult().has_value(); }));
    EXPECT_EQ(server.requests().size(), 1);
    service->checkOnLaunch();
    orvex::test::processEvents();
    EXPECT_EQ(server.requests().size(), 1); // cooling down

    clock.advance(4000);
    service->checkOnLaunch();
    service.reset();
    orvex::test::processEvents(20);
}

TEST_F(TovrinUpdate, ACheckInFlightEndsWhenTheServiceIsDestroyed)
{
    TestHttpsServer::Response silent;
    silent.hang = true;
    server.setResponse(kListing, silent);
    std::optional<Result> result;
    auto check = [&]() -> QCoro::Task<> { result = co_await service->checkForUpdate(true); };
    auto running = check();
    ASSERT_TRUE(orvex::test::waitUntil([&] { return server.requests().size() == 1; }));
    service.reset();
    ASSERT_TRUE(orvex::test::waitUntil([&] { return result.has_value(); }, 2000)) << "the check never finished";
    EXPECT_EQ(*result, Result::failed(QStringLiteral("已取消")));
}

TEST(TovrinPackageFiles, SidecarReadersAndDigestText)
{
    const auto full = tovrinSidecarFromJson(R"({"versionCode": 7, "versionName": "1.2.0", "sha256": "ABCDEF", "x": 1})");
    EXPECT_EQ(full, (TovrinSidecar{7, QStringLiteral("1.2.0"), QStringLiteral("ABCDEF")}));
    const QByteArray noDigest = R"({"versionCode": 7, "versionName": "1.2.0"})";
    EXPECT_EQ(tovrinSidecarFromJson(noDigest), (TovrinSidecar{7, QStringLiteral("1.2.0"), std::nullopt}));
    EXPECT_EQ(tovrinSidecarFromJson(noDigest, true), std::nullopt);
    for (const char* bad : {R"({"versionCode": "7", "versionName": "1"})", R"({"versionCode": 7.5, "versionName": "1"})",
                            R"({"versionName": "1"})", R"({"versionCode": 7, "versionName": 1})", R"([1])", "not json",
                            R"({"versionCode": 7, "versionName": "1", "sha256": 5})"})
        EXPECT_EQ(tovrinSidecarFromJson(bad), std::nullopt) << bad;
    EXPECT_EQ(hexDigest(sha256Digest("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(TovrinUpdate, AFailedCacheWriteNeverPairsANewPackageWithAnOldSidecar)
{
    const QByteArray side = sidecar(13, QStringLiteral("1.3.0"), hexDigest(sha256Digest(kPackage)));
    publish(QStringLiteral("v1.3.0"), {{QStringLiteral("Tovrin.apk.json"), side}, {QStringLiteral("Tovrin.apk"), kPackage}});
    // The sidecar's place is taken by a folder with something in it: only its rename can fail.
    QDir().mkpath(cached(QStringLiteral("latest.apk.json")) + QStringLiteral("/blocked"));
    const Result result = runTask(service->checkForUpdate(false));
    EXPECT_EQ(result.kind(), Result::Kind::failed);
    EXPECT_TRUE(result.payload().startsWith(QStringLiteral("無法寫入"))) << result.payload().toStdString();
    EXPECT_EQ(TovrinUpdateService::cachedAPKPath(), std::nullopt);
    EXPECT_EQ(storedTime(), -1);
    EXPECT_TRUE(QDir(TovrinUpdateService::cacheDirectory()).entryList({QStringLiteral("*.download")}, QDir::Files).isEmpty());
}

TEST_F(TovrinUpdate, ATransferThatNeverEndsIsCutAtTheTransferLimit)
{
    TestHttpsServer::Response silent;
    silent.hang = true;
    server.setResponse(kListing, silent);
    std::optional<Result> result;
    auto check = [&]() -> QCoro::Task<> { result = co_await service->checkForUpdate(true); };
    auto running = check();
    ASSERT_TRUE(orvex::test::waitUntil([&] { return server.requests().size() == 1; }));
    clock.advance(119);
    orvex::test::processEvents();
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(orvex::test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind(), Result::Kind::failed);
    EXPECT_EQ(result->payload(), QStringLiteral("連線逾時（最新版本資訊）"));
    EXPECT_FALSE(service->isChecking());
}

TEST_F(TovrinUpdate, ACachedSidecarWithoutItsPackageDoesNotCountAsHeld)
{
    // Someone removed latest.apk by hand; its sidecar alone must not make every release look "up to date".
    writeFile(cached(QStringLiteral("latest.apk.json")), sidecar(99, QStringLiteral("9.9"), QStringLiteral("00")));
    const QByteArray side = sidecar(13, QStringLiteral("1.3.0"), hexDigest(sha256Digest(kPackage)));
    publish(QStringLiteral("v1.3.0"), {{QStringLiteral("Tovrin.apk.json"), side}, {QStringLiteral("Tovrin.apk"), kPackage}});
    EXPECT_EQ(runTask(service->checkForUpdate(false)), Result::downloaded(QStringLiteral("1.3.0")));
    EXPECT_EQ(readAll(cached(QStringLiteral("latest.apk.json"))), side);
}
