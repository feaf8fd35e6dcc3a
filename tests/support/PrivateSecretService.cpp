// Private D-Bus session + gnome-keyring for secret-store tests.
#include "tests/support/PrivateSecretService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>
#include <csignal>
#include <memory>

namespace orvex::testsupport {

namespace {

constexpr char kKeyringPassword[] = "orvex-test-keyring";

// A Secret Service secret: (session, parameters, value, content type).
struct WireSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace
} // namespace orvex::testsupport

Q_DECLARE_METATYPE(orvex::testsupport::WireSecret)

namespace orvex::testsupport {
namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const WireSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

struct State {
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;
    QString address;
    QString failure;
    bool attempted = false;
    // The keyring's environment, for a restart.
    QProcessEnvironment keyringEnvironment;
};

State& state()
{
    static State s;
    return s;
}

void stopProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(2000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

void shutdown()
{
    State& s = state();
    stopProcess(s.keyring);
    stopProcess(s.bus);
    s.home.reset();
}

std::unique_ptr<QProcess> makeChild(const QProcessEnvironment& env)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // A crashed test must not leave daemons behind.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

// Whether the Secret Service name has an owner on the private bus, asked on a connection of its own.
bool secretsRegistered(const State& s)
{
    QDBusConnection probe = QDBusConnection::connectToBus(s.address, QStringLiteral("orvex-secret-probe"));
    const bool registered =
        probe.isConnected() && probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    QDBusConnection::disconnectFromBus(QStringLiteral("orvex-secret-probe"));
    return registered;
}

bool startKeyring(State& s, bool unlocked = true)
{
    const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    s.keyring = makeChild(s.keyringEnvironment);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlocked)
        arguments.append(QStringLiteral("--unlock"));
    s.keyring->start(keyringDaemon, arguments);
    if (!s.keyring->waitForStarted(5000)) {
        s.failure = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // QProcess writes from its buffer only when an event loop or a wait runs: flush before closing stdin, which
    // tells the daemon the password is complete.
    if (unlocked) {
        s.keyring->write(kKeyringPassword);
        s.keyring->waitForBytesWritten(2000);
    }
    s.keyring->closeWriteChannel();

    // Wait until the keyring owns the Secret Service name, so no call reaches a bus-activated, locked one.
    const QDeadlineTimer deadline(10000);
    bool registered = false;
    while (!deadline.hasExpired()) {
        if (secretsRegistered(s)) {
            registered = true;
            break;
        }
        QThread::msleep(50);
    }
    if (!registered) {
        s.failure = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ")
            + QString::fromUtf8(s.keyring->readAllStandardError());
        return false;
    }
    return true;
}

bool start(State& s)
{
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusDaemon.isEmpty() || keyringDaemon.isEmpty()) {
        s.failure = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed (packages dbus, gnome-keyring)");
        return false;
    }
    s.home = std::make_unique<QTemporaryDir>();
    if (!s.home->isValid()) {
        s.failure = QStringLiteral("cannot create a temporary home");
        return false;
    }
    const QString home = s.home->path();
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // No display for the bus's activated prompter: an unlock prompt then fails at once, as one dismissed, instead of
    // waiting on a developer's screen.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));

    s.bus = makeChild(env);
    s.bus->start(dbusDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:path=") + home + QStringLiteral("/bus")});
    if (!s.bus->waitForStarted(5000)) {
        s.failure = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    const QDeadlineTimer busDeadline(5000);
    while (!s.bus->canReadLine() && !busDeadline.hasExpired())
        s.bus->waitForReadyRead(200);
    s.address = QString::fromUtf8(s.bus->readLine()).trimmed();
    if (s.address.isEmpty()) {
        s.failure = QStringLiteral("dbus-daemon printed no address");
        return false;
    }

    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), s.address);
    s.keyringEnvironment = env;
    if (!startKeyring(s))
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", s.address.toUtf8());
    qAddPostRoutine(shutdown);
    return true;
}

} // namespace

bool PrivateSecretService::ensureRunning(QString* whyNot)
{
    State& s = state();
    if (!s.attempted) {
        s.attempted = true;
        if (!start(s)) {
            shutdown();
            s.address.clear();
        }
    }
    if (s.address.isEmpty() && whyNot)
        *whyNot = s.failure;
    return !s.address.isEmpty();
}

namespace {

constexpr auto kSecrets = "org.freedesktop.secrets";
constexpr auto kServicePath = "/org/freedesktop/secrets";

// Calls on one connection of its own: a Secret Service session lives as long as the connection that opened it.
class KeyringCall {
public:
    KeyringCall() : m_bus(QDBusConnection::connectToBus(state().address, QStringLiteral("orvex-keyring-control"))) {}
    ~KeyringCall() { QDBusConnection::disconnectFromBus(QStringLiteral("orvex-keyring-control")); }

    QDBusMessage call(const char* path, const char* interface, const char* method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kSecrets), QString::fromLatin1(path),
                                                              QString::fromLatin1(interface),
                                                              QString::fromLatin1(method));
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 10000);
    }

    // The default collection's object path; empty with `why` set when it cannot be read.
    QDBusObjectPath defaultCollection(QString* why)
    {
        const QDBusMessage reply =
            call(kServicePath, "org.freedesktop.Secret.Service", "ReadAlias", {QStringLiteral("default")});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (why)
                *why = reply.errorMessage();
            return {};
        }
        return reply.arguments().value(0).value<QDBusObjectPath>();
    }

private:
    QDBusConnection m_bus;
};

bool failed(const QDBusMessage& reply, QString* why)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return false;
    if (why)
        *why = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return true;
}

} // namespace

bool PrivateSecretService::lock(QString* whyNot)
{
    KeyringCall keyring;
    const QDBusObjectPath collection = keyring.defaultCollection(whyNot);
    if (collection.path().isEmpty())
        return false;
    const QDBusMessage reply = keyring.call(kServicePath, "org.freedesktop.Secret.Service", "Lock",
                                            {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    return !failed(reply, whyNot);
}

bool PrivateSecretService::unlock(QString* whyNot)
{
    qDBusRegisterMetaType<WireSecret>();
    KeyringCall keyring;
    const QDBusObjectPath collection = keyring.defaultCollection(whyNot);
    if (collection.path().isEmpty())
        return false;
    const QDBusMessage opened = keyring.call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (failed(opened, whyNot))
        return false;
    const WireSecret password{opened.arguments().value(1).value<QDBusObjectPath>(), QByteArray(),
                              QByteArray(kKeyringPassword), QStringLiteral("text/plain")};
    // gnome-keyring's own way to unlock without a prompt, for tools and tests.
    const QDBusMessage reply =
        keyring.call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                     "UnlockWithMasterPassword", {QVariant::fromValue(collection), QVariant::fromValue(password)});
    return !failed(reply, whyNot);
}

bool PrivateSecretService::restartKeyring(QString* whyNot, KeyringStart start)
{
    State& s = state();
    if (s.address.isEmpty()) {
        if (whyNot)
            *whyNot = QStringLiteral("the private Secret Service is not running");
        return false;
    }
    stopProcess(s.keyring);
    // The old daemon's name goes with it; a call made meanwhile finds no Secret Service at all.
    const QDeadlineTimer gone(5000);
    while (secretsRegistered(s) && !gone.hasExpired())
        QThread::msleep(50);
    if (!startKeyring(s, start == KeyringStart::unlocked)) {
        if (whyNot)
            *whyNot = s.failure;
        return false;
    }
    return true;
}

QString PrivateSecretService::busAddress()
{
    return state().address;
}

qint64 PrivateSecretService::keyringProcessId()
{
    const State& s = state();
    return s.keyring ? s.keyring->processId() : 0;
}

} // namespace orvex::testsupport
