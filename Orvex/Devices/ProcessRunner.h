// Starts the external command-line tools (xcrun, xcode-select, adb) as child processes and lets a coroutine await
// their exit status and output, bounded by a time-out. Arguments go to the tool as a list, never through a shell.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace orvex {

// What a finished tool left behind. Output is decoded as UTF-8; a byte sequence that is not valid UTF-8 becomes
// U+FFFD and the rest is kept.
struct ProcessResult {
    std::int32_t exitCode = 0;
    QString stdout;
    QString stderr;

    bool operator==(const ProcessResult&) const = default;
};

class ProcessRunnerError : public OrvexError {
public:
    enum class Case { executableNotFound, launchFailed, nonZeroExit, timeout };

    static ProcessRunnerError executableNotFound(QString path);
    static ProcessRunnerError launchFailed(QString text);
    static ProcessRunnerError nonZeroExit(QString command, std::int32_t exitCode, QString stderrText);
    static ProcessRunnerError timeout(QString command, double seconds);

    Case errorCase() const { return m_case; }
    // The path of executableNotFound or the text of launchFailed.
    QString text() const { return m_text; }
    // The command line of nonZeroExit and timeout.
    QString command() const { return m_command; }
    std::int32_t exitCode() const { return m_exitCode; }
    // The standard error (or output, when the error stream was empty) of nonZeroExit.
    QString stderrText() const { return m_text; }
    double seconds() const { return m_seconds; }

    QString userMessage() const override;

private:
    explicit ProcessRunnerError(Case errorCase) : m_case(errorCase) {}

    Case m_case;
    QString m_text;
    QString m_command;
    std::int32_t m_exitCode = 0;
    double m_seconds = 0;
};

class ProcessRunner {
public:
    // A tool that ignores the polite termination request at its time-out is killed this much later, so no child
    // outlives its caller by more than a moment and every child is reaped.
    static constexpr double killGraceSeconds = 1.0;

    // Runs the tool and returns its result whatever the exit status. Throws executableNotFound (no process is
    // created), launchFailed or timeout (the tool gets SIGTERM at once, SIGKILL after the grace).
    static QCoro::Task<ProcessResult> run(QString executable, QStringList arguments, std::optional<double> timeout,
                                          Clock& clock = Clock::system());

    // The tool's standard output when it exits with 0; nonZeroExit otherwise; run's errors pass through.
    static QCoro::Task<QString> runForOutput(QString executable, QStringList arguments,
                                             std::optional<double> timeout, Clock& clock = Clock::system());

    // The command line shown in errors: the path, one blank, the arguments joined by blanks.
    static QString commandText(const QString& executable, const QStringList& arguments);

    // Seconds as the shortest text that reads back as the same number, with ".0" on whole numbers.
    static QString formatSeconds(double seconds);

    // Whether `path` is a regular file the current user may execute.
    static bool isExecutableFile(const QString& path);
};

} // namespace orvex
