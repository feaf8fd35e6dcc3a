// The keychain seam against a real gnome-keyring on a private session bus.
#include "Orvex/Platform/SecretStore.h"

#include "tests/support/PrivateSecretService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        // A service name of its own keeps runs in one process apart.
        service = QStringLiteral("com.kestrand.Orvex.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    QString service;
};

} // namespace

TEST_F(SecretStoreTest, StoresReplacesLooksUpAndRemovesBinarySecrets)
{
    QByteArray secret;
    for (int i = 0; i < 64; ++i)
        secret.append(char(i * 7)); // includes 0x00 and bytes that are not UTF-8
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), std::nullopt);

    SecretStore::store(service, QStringLiteral("A"), secret, QStringLiteral("Orvex test"));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), secret);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("B")), std::nullopt);

    SecretStore::store(service, QStringLiteral("A"), QByteArray("second"), QStringLiteral("Orvex test"));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), QByteArray("second"));

    EXPECT_TRUE(SecretStore::remove(service, QStringLiteral("A")));
    EXPECT_FALSE(SecretStore::remove(service, QStringLiteral("A")));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("A")), std::nullopt);
}

TEST_F(SecretStoreTest, RemoveAllClearsOnlyTheGivenService)
{
    const QString other = service + QStringLiteral(".other");
    SecretStore::store(service, QStringLiteral("one"), "1", QStringLiteral("t"));
    SecretStore::store(service, QStringLiteral("two"), "2", QStringLiteral("t"));
    SecretStore::store(other, QStringLiteral("one"), "x", QStringLiteral("t"));
    EXPECT_TRUE(SecretStore::removeAll(service));
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(SecretStore::lookup(service, QStringLiteral("two")), std::nullopt);
    EXPECT_EQ(SecretStore::lookup(other, QStringLiteral("one")), QByteArray("x"));
    EXPECT_FALSE(SecretStore::removeAll(service));
    SecretStore::removeAll(other);
}

TEST(SecretStoreUnavailableTest, NoSessionBusIsAnUnavailableError)
{
    // A child process without any session bus: the store must report "unavailable", not crash or hang.
    if (qEnvironmentVariable("ORVEX_SECRET_STORE_CHILD") == QLatin1String("1")) {
        try {
            SecretStore::lookup(QStringLiteral("com.kestrand.Orvex.test"), QStringLiteral("x"));
            ::_exit(2);
        } catch (const SecretStoreError& e) {
            ::_exit(e.kind() == SecretStoreError::Kind::unavailable ? 0 : 3);
        }
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEX_SECRET_STORE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvex-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretStoreUnavailableTest.NoSessionBusIsAnUnavailableError")});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}
