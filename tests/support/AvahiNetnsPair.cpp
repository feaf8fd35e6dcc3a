#include "AvahiNetnsPair.h"

#include "UnshareChild.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvex::test {

namespace {
QString script()
{
    return QStringLiteral(ORVEX_TEST_SUPPORT_DIR "/mdns-netns.sh");
}
} // namespace

AvahiNetnsPair::AvahiNetnsPair()
{
    // Names unique per test process: suites run side by side, and veth names may have at most 15 characters.
    const QString id = QString::number(::getpid() % 1000000);
    m_nsA = QStringLiteral("orvex-mdns-a-") + id;
    m_nsB = QStringLiteral("orvex-mdns-b-") + id;
    m_vethA = QStringLiteral("omva") + id;
    m_vethB = QStringLiteral("omvb") + id;
}

AvahiNetnsPair::~AvahiNetnsPair()
{
    down();
}

QString AvahiNetnsPair::skipReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for private network namespaces");
    for (const char* program : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish", "unshare"}) {
        const QString name = QString::fromLatin1(program);
        if (QStandardPaths::findExecutable(name).isEmpty()
            && QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            return name + QStringLiteral(" is not installed (avahi-daemon, avahi-utils, dbus-daemon, iproute2)");
    }
    return {};
}

bool AvahiNetnsPair::up()
{
    // One folder per process, the same for every pair it brings up: libdbus reads the system bus address once per
    // process, so a later pair's bus must sit where the first one's did.
    m_dir = QDir::tempPath() + QStringLiteral("/orvex-mdns-") + QString::number(::getpid());
    QDir(m_dir).removeRecursively();
    if (!QDir().mkpath(m_dir)) {
        m_error = QStringLiteral("cannot create a state folder");
        return false;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NSA"), m_nsA);
    env.insert(QStringLiteral("NSB"), m_nsB);
    env.insert(QStringLiteral("VA"), m_vethA);
    env.insert(QStringLiteral("VB"), m_vethB);
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    m_up = true; // whatever part of it started is taken down again
    process.start(QStringLiteral("sh"), {script(), QStringLiteral("up"), m_dir});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        m_error = QStringLiteral("mdns-netns.sh up failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    for (const char side : {'a', 'b'}) {
        QFile log(m_dir + QLatin1Char('/') + QLatin1Char(side) + QStringLiteral("/avahi.log"));
        if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains("Server startup complete")) {
            m_error = QStringLiteral("avahi-daemon of side %1 did not start").arg(QLatin1Char(side));
            return false;
        }
    }
    return true;
}

void AvahiNetnsPair::down()
{
    leaveB();
    for (pid_t& pid : m_publishers)
        stopChild(&pid, 25);
    m_publishers.clear();
    if (!m_up)
        return;
    m_up = false;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NSA"), m_nsA);
    env.insert(QStringLiteral("NSB"), m_nsB);
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("sh"), {script(), QStringLiteral("down"), m_dir});
    process.waitForFinished(30000);
    QDir(m_dir).removeRecursively();
}

QString AvahiNetnsPair::busAddress(char side) const
{
    return QStringLiteral("unix:path=%1/%2/system_bus_socket").arg(m_dir).arg(QLatin1Char(side));
}

bool AvahiNetnsPair::publishOnA(const QStringList& arguments)
{
    const QString logPath = m_dir + QStringLiteral("/publish-%1.log").arg(m_publishers.size());
    QList<QByteArray> args{"avahi-publish"};
    for (const QString& a : arguments)
        args << a.toUtf8();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envStore;
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("DBUS_SYSTEM_BUS_ADDRESS="))
            envStore << QByteArray(*e);
    envStore << ("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress('a').toUtf8());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "avahi-publish", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_error = QStringLiteral("avahi-publish could not start: %1").arg(rc);
        return false;
    }
    m_publishers.push_back(pid);
    for (int i = 0; i < 200; ++i) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("Established under name"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QFile log(logPath);
    log.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("avahi-publish did not establish its record: ") + QString::fromLocal8Bit(log.readAll());
    return false;
}

bool AvahiNetnsPair::enterB()
{
    if (m_savedNetns >= 0)
        return true;
    m_savedNetns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QStringLiteral("/run/netns/%1").arg(m_nsB).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = m_savedNetns >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!ok) {
        m_error = QStringLiteral("cannot enter the namespace %1").arg(m_nsB);
        if (m_savedNetns >= 0)
            ::close(m_savedNetns);
        m_savedNetns = -1;
    }
    return ok;
}

void AvahiNetnsPair::leaveB()
{
    if (m_savedNetns < 0)
        return;
    ::setns(m_savedNetns, CLONE_NEWNET);
    ::close(m_savedNetns);
    m_savedNetns = -1;
}

} // namespace orvex::test
