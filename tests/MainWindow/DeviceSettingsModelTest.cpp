// The device settings tab: the forced helper-app check against a local HTTPS listing, and the reset of the iOS
// connection data against the real record stores in a private keyring and a temporary Application Support folder.
#include "Orvex/MainWindow/DeviceSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/TovrinUpdateService.h"
#include "tests/support/AndroidTestHttpsServer.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::ScopedEnvironment;
using orvex::androidtest::TestHttpsServer;
using orvex::test::runTask;

namespace {

const QString kListing = QStringLiteral("/repos/kestrand/orvex-tovrin/releases/latest");
const QString kUdid = QStringLiteral("00008110-001A2B3C4D5E801E");

void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class DeviceSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        env.set("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        hostMap = std::make_shared<WiFiHostMap>(AppPaths::applicationSupportDirectory()
                                                + QStringLiteral("/wifi-host-map.json"));
        tovrin = std::make_unique<TovrinUpdateService>(defaults, clock);
    }

    std::unique_ptr<DeviceSettingsModel> makeModel(std::function<void()> deletePairRecords)
    {
        return std::make_unique<DeviceSettingsModel>(preferences, hostMap, *tovrin, std::move(deletePairRecords));
    }

    QTemporaryDir dir;
    ScopedEnvironment env;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UserPreferences preferences{defaults};
    VirtualClock clock;
    std::shared_ptr<WiFiHostMap> hostMap;
    std::unique_ptr<TovrinUpdateService> tovrin;
};

} // namespace

TEST_F(DeviceSettings, ForcedChecksRunBackToBackAndShowTheirMessage)
{
    TestHttpsServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    server.trustCertificate();
    defaults.setString(QString::fromLatin1(TovrinUpdateService::releaseURLKey), server.url(kListing).toString());
    server.setResponse(kListing, {503, "busy", {}, false});
    auto model = makeModel({});

    EXPECT_TRUE(preferences.autoDetectSimulators());
    EXPECT_TRUE(preferences.autoDetectPhysicalDevices());
    EXPECT_TRUE(preferences.autoUpgradeTovrin());
    EXPECT_FALSE(model->isChecking());
    EXPECT_EQ(model->checkMessage(), std::nullopt);

    QSignalSpy checking(model.get(), &DeviceSettingsModel::isCheckingChanged);
    auto check = model->checkForUpdate();
    // The button turns into the progress indicator at once, and a second press is answered by the service.
    EXPECT_TRUE(model->isChecking());
    EXPECT_EQ(runTask(tovrin->checkForUpdate(true)).message(), QStringLiteral("已跳過：已有檢查進行中"));
    runTask(std::move(check));
    EXPECT_FALSE(model->isChecking());
    EXPECT_EQ(checking.count(), 2);
    ASSERT_TRUE(model->checkMessage());
    EXPECT_TRUE(model->checkMessage()->startsWith(QStringLiteral("檢查失敗："))) << model->checkMessage()->toStdString();

    // Right after, a forced check still asks the listing (the hourly cool-down is for unforced checks), and its
    // message replaces the first one.
    const QString first = *model->checkMessage();
    server.setResponse(kListing, {404, "gone", {}, false});
    QSignalSpy messages(model.get(), &DeviceSettingsModel::checkMessageChanged);
    runTask(model->checkForUpdate());
    EXPECT_EQ(server.requestedPaths().count(kListing), 2);
    EXPECT_EQ(messages.count(), 1);
    EXPECT_NE(model->checkMessage(), first);
}

TEST_F(DeviceSettings, ResetClearsTheHostMapThenThePairRecordsAndNothingElse)
{
    QString why;
    if (!testsupport::PrivateSecretService::ensureRunning(&why))
        GTEST_SKIP() << "no Secret Service: " << why.toStdString();
    const QString service = QString::fromLatin1(PairRecord::keychainService);
    SecretStore::removeAll(service);

    const QString support = AppPaths::applicationSupportDirectory();
    hostMap->learn(QStringLiteral("iPhone-3.local."), kUdid, QStringLiteral("測試 iPhone"), QStringLiteral("17.4"));
    writeFile(PairRecord::directoryPath() + u'/' + kUdid + QStringLiteral(".json"), "{}");
    SecretStore::store(service, kUdid, "secret", QStringLiteral("pair record"));
    SecretStore::store(service, QStringLiteral("OTHER-UDID"), "secret", QStringLiteral("pair record"));
    writeFile(support + QStringLiteral("/lockdown-pair-records/") + kUdid + QStringLiteral(".plist"));
    writeFile(support + QStringLiteral("/lockdown-state.plist"));
    writeFile(support + QStringLiteral("/locations.json"), "[]");

    // What the record deletion sees when it runs: where, and whether the host map was already saved empty.
    bool ranOnGuiThread = true;
    QJsonObject mapFileWhenDeleting{{QStringLiteral("unset"), true}};
    auto model = makeModel([&] {
        ranOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        mapFileWhenDeleting = readJson(hostMap->storagePath());
        PairRecord::deleteAllRecords();
    });

    // "取消" leaves every record in place.
    model->requestReset();
    EXPECT_TRUE(model->showResetConfirm());
    model->cancelReset();
    EXPECT_FALSE(model->showResetConfirm());
    EXPECT_TRUE(hostMap->entry(QStringLiteral("iphone-3")).has_value());
    EXPECT_TRUE(QFileInfo::exists(PairRecord::directoryPath()));

    model->requestReset();
    auto reset = model->confirmReset();
    EXPECT_FALSE(model->showResetConfirm());
    EXPECT_TRUE(model->isResetting());
    runTask(std::move(reset));
    EXPECT_FALSE(model->isResetting());

    EXPECT_FALSE(ranOnGuiThread);
    EXPECT_TRUE(mapFileWhenDeleting.isEmpty()) << QJsonDocument(mapFileWhenDeleting).toJson().toStdString();
    EXPECT_TRUE(hostMap->snapshot().isEmpty());
    EXPECT_TRUE(readJson(hostMap->storagePath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(PairRecord::directoryPath()));
    EXPECT_EQ(SecretStore::lookup(service, kUdid), std::nullopt);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("OTHER-UDID")), std::nullopt);
    // The USB lockdown records and the other stores stay.
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/lockdown-pair-records/") + kUdid + QStringLiteral(".plist")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/lockdown-state.plist")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/locations.json")));

    // Again, with nothing left: the same quiet success.
    runTask(model->confirmReset());
    EXPECT_TRUE(readJson(hostMap->storagePath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(PairRecord::directoryPath()));
}

TEST_F(DeviceSettings, ASecondResetWhileOneRunsDoesNothing)
{
    int deletions = 0;
    auto model = makeModel([&deletions] { ++deletions; });
    auto first = model->confirmReset();
    auto second = model->confirmReset();
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(model->isResetting());
}
