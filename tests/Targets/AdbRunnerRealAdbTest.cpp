// The adb command layer against Debian's adb (version 29): a private adb server on a port of its own, a private
// HOME for its keys, and the server stopped again at the end.
#include "Orvex/Targets/AdbRunner.h"

#include "Orvex/Targets/AndroidPlatformError.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::androidtest::ScopedEnvironment;
using orvex::test::runTask;

namespace {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class RealAdb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("HOME", QFile::encodeName(m_home.path()));
        m_env.unset("ANDROID_HOME");
        m_env.unset("ANDROID_SDK_ROOT");
        m_env.set("ANDROID_ADB_SERVER_PORT", QByteArray::number(freePort()));
        const auto adb = AdbRunner::locateAdb();
        if (!adb)
            GTEST_SKIP() << "Debian's adb is not installed (package adb)";
        m_adb = *adb;
        // The daemon's start is not what is measured: the commands under test keep their 5 s bound.
        QProcess::execute(m_adb, {QStringLiteral("start-server")});
    }
    void TearDown() override
    {
        if (!m_adb.isEmpty()) {
            // The first command started a server daemon on our port; it must not outlive the test.
            QProcess::execute(m_adb, {QStringLiteral("kill-server")});
        }
    }

    QTemporaryDir m_home;
    ScopedEnvironment m_env;
    QString m_adb;
};

} // namespace

TEST_F(RealAdb, AnswersWithoutDevices)
{
    EXPECT_TRUE(runTask(AdbRunner::listDevices(), 20000).isEmpty());
    EXPECT_EQ(runTask(AdbRunner::getState(QStringLiteral("nosuch")), 20000), std::nullopt);

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    try {
        runTask(AdbRunner::connect(QStringLiteral("127.0.0.1"), port), 20000);
        ADD_FAILURE() << "connect to a closed port succeeded";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::wifiConnectFailed);
        EXPECT_TRUE(error.payload().contains(QStringLiteral("127.0.0.1:%1").arg(port))) << error.payload().toStdString();
    }

    // This adb predates wireless pairing: its refusal is a pairing failure that shows adb's own words.
    try {
        runTask(AdbRunner::pair(QStringLiteral("127.0.0.1"), port, QStringLiteral("123456")), 20000);
        ADD_FAILURE() << "pair succeeded on an adb without pairing";
    } catch (const AndroidPlatformError& error) {
        EXPECT_EQ(error.errorCase(), AndroidPlatformError::Case::wifiPairFailed);
        EXPECT_TRUE(error.payload().contains(QStringLiteral("unknown command pair"))) << error.payload().toStdString();
    }
}
