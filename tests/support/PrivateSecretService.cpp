// Private D-Bus session + gnome-keyring for secret-store tests.
#include "tests/support/PrivateSecretService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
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

struct State {
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;
    QString address;
    QString failure;
    bool attempted = false;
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
    s.keyring = makeChild(env);
    s.keyring->start(keyringDaemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                     QStringLiteral("--components=secrets")});
    if (!s.keyring->waitForStarted(5000)) {
        s.failure = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // QProcess writes from its buffer only when an event loop or a wait runs: flush before closing stdin, which
    // tells the daemon the password is complete.
    s.keyring->write("orvex-test-keyring");
    s.keyring->waitForBytesWritten(2000);
    s.keyring->closeWriteChannel();

    // Wait until the keyring owns the Secret Service name, so no call reaches a bus-activated, locked one.
    QDBusConnection probe = QDBusConnection::connectToBus(s.address, QStringLiteral("orvex-secret-probe"));
    const QDeadlineTimer deadline(10000);
    bool registered = false;
    while (!deadline.hasExpired()) {
        if (probe.isConnected() && probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()) {
            registered = true;
            break;
        }
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("orvex-secret-probe"));
    if (!registered) {
        s.failure = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ")
            + QString::fromUtf8(s.keyring->readAllStandardError());
        return false;
    }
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
