// A throw-away Android SDK for device scenarios: the fake adb and emulator scripts installed where the adb search
// finds them ($ANDROID_HOME/platform-tools/adb), their canned answers, their call log, AVD configuration files,
// and a private HOME / XDG folders so nothing of the user's leaks in or out.
#pragma once

#include "tests/support/TaskRunner.h"
#include "Orvex/Targets/AdbRunner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <initializer_list>
#include <map>
#include <optional>

namespace orvex::androidtest {

// adb command lines written as literals, the way the canned answers and the call log are read.
inline QStringList S(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Sets environment variables for the life of the object and restores them after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const QByteArray& name, const QByteArray& value)
    {
        save(name);
        qputenv(name.constData(), value);
    }
    void unset(const QByteArray& name)
    {
        save(name);
        qunsetenv(name.constData());
    }

private:
    void save(const QByteArray& name)
    {
        if (m_saved.count(name))
            return;
        m_saved[name] = qEnvironmentVariableIsSet(name.constData())
            ? std::optional<QByteArray>(qgetenv(name.constData()))
            : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

class FakeAndroidSdk {
public:
    // withEmulator: also install the emulator tool. The system's own adb is hidden from the search.
    explicit FakeAndroidSdk(bool withEmulator = true) : m_hideSystemAdb(QStringList())
    {
        const QString sdk = sdkPath();
        QDir().mkpath(sdk + QStringLiteral("/platform-tools"));
        QDir().mkpath(statePath() + QStringLiteral("/responses"));
        QDir().mkpath(homePath());
        install(QStringLiteral("adb"), sdk + QStringLiteral("/platform-tools/adb"));
        if (withEmulator) {
            QDir().mkpath(sdk + QStringLiteral("/emulator"));
            install(QStringLiteral("emulator"), sdk + QStringLiteral("/emulator/emulator"));
        }
        m_env.set("ANDROID_HOME", QFile::encodeName(sdk));
        m_env.unset("ANDROID_SDK_ROOT");
        m_env.set("HOME", QFile::encodeName(homePath()));
        m_env.set("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
        m_env.set("XDG_CONFIG_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/config")));
    }

    QString root() const { return m_root.path(); }
    QString sdkPath() const { return m_root.path() + QStringLiteral("/sdk"); }
    QString adbPath() const { return sdkPath() + QStringLiteral("/platform-tools/adb"); }
    QString emulatorPath() const { return sdkPath() + QStringLiteral("/emulator/emulator"); }
    QString statePath() const { return sdkPath() + QStringLiteral("/fake-state"); }
    QString homePath() const { return m_root.path() + QStringLiteral("/home"); }

    // The answer to adb called with `arguments` (or with more arguments after them); `nth` > 0 answers only that
    // call of the same key.
    void respond(const QStringList& arguments, const QString& out, int exitCode = 0, const QString& err = {},
                 int nth = 0)
    {
        const QString base = responseBase(arguments, nth);
        write(base + QStringLiteral(".out"), out.toUtf8());
        if (!err.isEmpty())
            write(base + QStringLiteral(".err"), err.toUtf8());
        write(base + QStringLiteral(".rc"), QByteArray::number(exitCode));
    }
    // Runs `script` (bash, with the arguments as $@) instead of a canned answer.
    void respondWithScript(const QStringList& arguments, const QString& script, int nth = 0)
    {
        write(responseBase(arguments, nth) + QStringLiteral(".sh"), script.toUtf8());
    }
    void delay(const QStringList& arguments, double seconds, int nth = 0)
    {
        write(responseBase(arguments, nth) + QStringLiteral(".sleep"), QByteArray::number(seconds));
    }
    void removeResponses(const QStringList& arguments)
    {
        const QString key = keyFor(arguments);
        QDir dir(statePath() + QStringLiteral("/responses"));
        for (const QString& name : dir.entryList(QDir::Files)) {
            if (name.startsWith(key + u'.'))
                dir.remove(name);
        }
    }

    void setAvds(const QStringList& names) { write(statePath() + QStringLiteral("/avds"), (names.join(u'\n') + u'\n').toUtf8()); }
    void failAvdList(int exitCode, const QString& err)
    {
        write(statePath() + QStringLiteral("/avds.rc"), QByteArray::number(exitCode));
        write(statePath() + QStringLiteral("/avds.err"), err.toUtf8());
    }
    void setOnEmulatorLaunch(const QString& script) { write(statePath() + QStringLiteral("/on-launch.sh"), script.toUtf8()); }
    bool emulatorLaunched(const QString& avd) const
    {
        return QFile::exists(statePath() + QStringLiteral("/launched-") + avd);
    }
    void setAvdConfig(const QString& avd, const QString& configText)
    {
        const QString dir = homePath() + QStringLiteral("/.android/avd/") + avd + QStringLiteral(".avd");
        QDir().mkpath(dir);
        write(dir + QStringLiteral("/config.ini"), configText.toUtf8());
    }

    // Every call so far: the program ("adb" or "emulator") first, then its arguments.
    QList<QStringList> calls() const
    {
        QFile file(statePath() + QStringLiteral("/calls.log"));
        QList<QStringList> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                result << QString::fromUtf8(line).split(QChar(0x1f));
        }
        return result;
    }
    QList<QStringList> adbCalls() const
    {
        QList<QStringList> result;
        for (QStringList call : calls()) {
            if (call.value(0) == QStringLiteral("adb")) {
                call.removeFirst();
                result << call;
            }
        }
        return result;
    }
    void clearCalls() { QFile::remove(statePath() + QStringLiteral("/calls.log")); }

    static QString keyFor(const QStringList& arguments)
    {
        QString key = arguments.join(u'_');
        key.replace(u'/', u'%');
        return key.isEmpty() ? QStringLiteral("_") : key;
    }

private:
    QString responseBase(const QStringList& arguments, int nth) const
    {
        QString base = statePath() + QStringLiteral("/responses/") + keyFor(arguments);
        if (nth > 0)
            base += u'.' + QString::number(nth);
        return base;
    }
    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(data);
    }
    static void install(const QString& script, const QString& target)
    {
        const QString source = QStringLiteral(ORVEX_TEST_SUPPORT_DIR "/android/") + script;
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }

    QTemporaryDir m_root;
    ScopedEnvironment m_env;
    AdbRunner::ScopedSystemCandidates m_hideSystemAdb;
};

// Runs `task` while real processes (the fake tools) run in real time and the task's own pauses run on
// `clock`: whenever the task waits on the clock, virtual time moves on by `step`. The bound only catches a hang:
// each step waits for real fake-tool processes, which a loaded machine runs slowly. The flows driven this way wait
// either for a process or for the clock, never for both at once, so moving time while no process runs is exact.
template<class T>
T runAdvancingClock(QCoro::Task<T> task, VirtualClock& clock, double step = 0.5, int timeoutMs = 120000)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                value.emplace();
            } else {
                value.emplace(co_await inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper(std::move(task));
    const orvex::test::HangBound bound(timeoutMs);
    while (!done) {
        if (bound.expired()) {
            ADD_FAILURE() << "coroutine still running after " << bound.elapsedMs() << " ms";
            throw std::runtime_error("task did not finish in time");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done)
            break;
        if (clock.pendingCount() > 0)
            clock.advance(step);
        else
            QThread::msleep(1);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace orvex::androidtest
