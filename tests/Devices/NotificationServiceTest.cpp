// The notices against a notification server on a private D-Bus session: permission, texts, skips and failures.
#include "Orvex/Devices/NotificationService.h"

#include "Orvex/Platform/SystemLog.h"

#include "tests/support/PrivateDBusSession.h"
#include "tests/support/TaskRunner.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

namespace {

// A notification server as the desktop runs one: it records each notice, or refuses when told to.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Notice> notices;
    bool refuse = false;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(expireTimeout);
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notices are off"));
            return 0;
        }
        notices.append({appName, summary, body, hints});
        return uint(notices.size());
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
};

class NotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_bus.isRunning())
            GTEST_SKIP() << m_bus.whyNot().toStdString();
        m_client = m_bus.connect(QStringLiteral("notification-client"));
        ASSERT_TRUE(m_client.isConnected());
        m_service = std::make_unique<NotificationService>(std::make_shared<DesktopNotifications>(m_client));
    }

    void startServer()
    {
        QDBusConnection server = m_bus.connect(QStringLiteral("notification-server"));
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    orvex::test::PrivateDBusSession m_bus;
    QDBusConnection m_client{QString()};
    FakeNotificationServer m_server;
    std::unique_ptr<NotificationService> m_service;
};

} // namespace

TEST_F(NotificationServiceTest, WithoutAServerNoticesAreSkipped)
{
    SystemLogCapture capture;
    runTask(m_service->notifyRouteCompleted(QStringLiteral("A")));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General",
                                 "欲發送路線完成通知但權限未授權（狀態：notDetermined（未決定）），跳過"));
    EXPECT_FALSE(runTask(m_service->requestAuthorizationIfNeeded()));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General", "通知權限請求失敗："));
}

TEST_F(NotificationServiceTest, NoticesReachTheServerWithTheirTexts)
{
    startServer();
    SystemLogCapture capture;
    EXPECT_TRUE(runTask(m_service->requestAuthorizationIfNeeded()));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General", "通知權限狀態：authorized（允許）"));

    runTask(m_service->notifyRouteCompleted(QStringLiteral("")));
    runTask(m_service->notifyArrived());
    runTask(m_service->notifyLapCompleted(std::nullopt, 2, true));
    runTask(m_service->notifyLapCompleted(QStringLiteral("A"), 2, false));
    runTask(m_service->notifyDeviceDisconnected(QStringLiteral("iPhone"), QStringLiteral("線斷了")));
    ASSERT_TRUE(orvex::test::waitUntil([&] { return m_server.notices.size() == 5; }));
    QStringList bodies;
    for (const auto& notice : m_server.notices) {
        EXPECT_EQ(notice.summary, "Orvex");
        EXPECT_EQ(notice.appName, "Orvex");
        EXPECT_TRUE(notice.hints.contains("sound-name"));
        bodies << notice.body;
    }
    EXPECT_EQ(bodies, (QStringList{"路線模擬完成", "已抵達目的地", "第 2 趟來回完成\n第 2 趟來回完成",
                                   "第 2 圈完成\n路線「A」第 2 圈完成", "裝置連線中斷\n「iPhone」線斷了"}));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General", "已發送裝置斷線通知：「iPhone」線斷了"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General", "已發送 Repeat 圈數通知：路線「A」第 2 圈完成"));
}

TEST_F(NotificationServiceTest, ARefusedNoticeIsLoggedNotThrown)
{
    startServer();
    m_server.refuse = true;
    SystemLogCapture capture;
    runTask(m_service->notifyArrived());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.General", "發送通知失敗：notices are off"));
}

TEST(NotificationServiceTexts, StatusTexts)
{
    EXPECT_EQ(NotificationService::statusText(NotificationService::AuthorizationStatus::denied), "denied（拒絕）");
    EXPECT_EQ(NotificationService::statusText(NotificationService::AuthorizationStatus::provisional), "provisional（暫時）");
    EXPECT_EQ(NotificationService::statusText(7), "unknown(7)");
    EXPECT_EQ(NotificationService::routeCompletedBody(QStringLiteral("環島")), "路線「環島」模擬完成");
}

#include "NotificationServiceTest.moc"
