// Child processes on QProcess: Qt reads both pipes while the tool runs, so a tool that prints megabytes never
// stalls on a full pipe, and the process object stays alive until the child has been reaped.
#include "Orvex/Devices/ProcessRunner.h"

#include "Orvex/Platform/Async.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <unistd.h>

#include <cmath>

namespace orvex {

ProcessRunnerError ProcessRunnerError::executableNotFound(QString path)
{
    ProcessRunnerError error(Case::executableNotFound);
    error.m_text = std::move(path);
    return error;
}

ProcessRunnerError ProcessRunnerError::launchFailed(QString text)
{
    ProcessRunnerError error(Case::launchFailed);
    error.m_text = std::move(text);
    return error;
}

ProcessRunnerError ProcessRunnerError::nonZeroExit(QString command, std::int32_t exitCode, QString stderrText)
{
    ProcessRunnerError error(Case::nonZeroExit);
    error.m_command = std::move(command);
    error.m_exitCode = exitCode;
    error.m_text = std::move(stderrText);
    return error;
}

ProcessRunnerError ProcessRunnerError::timeout(QString command, double seconds)
{
    ProcessRunnerError error(Case::timeout);
    error.m_command = std::move(command);
    error.m_seconds = seconds;
    return error;
}

QString ProcessRunnerError::userMessage() const
{
    switch (m_case) {
    case Case::executableNotFound:
        return QStringLiteral("找不到執行檔：") + m_text
            + QStringLiteral("\n可能原因：這個工具未安裝或路徑錯誤\n解決方式：請安裝這個工具，或確認它位於 PATH 所列的資料夾中");
    case Case::launchFailed:
        return QStringLiteral("啟動程序失敗：") + m_text;
    case Case::nonZeroExit:
        return QStringLiteral("命令執行失敗（exit ") + QString::number(m_exitCode) + QStringLiteral("）：") + m_command
            + QLatin1Char('\n') + m_text;
    case Case::timeout:
        return QStringLiteral("命令執行逾時（") + ProcessRunner::formatSeconds(m_seconds) + QStringLiteral(" 秒）：")
            + m_command;
    }
    return {};
}

QString ProcessRunner::commandText(const QString& executable, const QStringList& arguments)
{
    return executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QString ProcessRunner::formatSeconds(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

bool ProcessRunner::isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

namespace {

// Lossy on purpose: one odd byte (a device name in a legacy encoding) must not blank a whole listing, so each
// invalid sequence becomes U+FFFD and the rest is kept.
QString decodeUtf8Lossily(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder(bytes);
}

} // namespace

QCoro::Task<ProcessResult> ProcessRunner::run(QString executable, QStringList arguments,
                                              std::optional<double> timeout, Clock& clock)
{
    if (!isExecutableFile(executable))
        throw ProcessRunnerError::executableNotFound(executable);

    // Owned by itself: it deletes itself once the child has been reaped (or never started), even when the caller
    // has long been answered by the time-out.
    auto* process = new QProcess;
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // A tool that asks a question must not wait for an answer from our terminal.
    process->setStandardInputFile(QProcess::nullDevice());

    AsyncPromise<ProcessResult> promise;
    QObject::connect(process, &QProcess::finished, process, [process, promise](int exitCode, QProcess::ExitStatus) mutable {
        ProcessResult result;
        result.exitCode = exitCode;
        result.stdout = decodeUtf8Lossily(process->readAllStandardOutput());
        result.stderr = decodeUtf8Lossily(process->readAllStandardError());
        promise.resolve(std::move(result));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, promise](QProcess::ProcessError error) mutable {
        // Crashes and read errors end in finished(); only a child that never ran ends here.
        if (error != QProcess::FailedToStart)
            return;
        promise.rejectWith(ProcessRunnerError::launchFailed(process->errorString()));
        process->deleteLater();
    });

    process->start(QIODevice::ReadOnly);

    ScheduledCallHandle timer;
    if (timeout) {
        const QString command = commandText(executable, arguments);
        const double seconds = *timeout;
        QPointer<QProcess> guard(process);
        timer = clock.schedule(seconds, [guard, promise, command, seconds]() mutable {
            if (!guard || guard->state() == QProcess::NotRunning || promise.isDone())
                return;
            guard->terminate();
            promise.rejectWith(ProcessRunnerError::timeout(command, seconds));
            // Real time on purpose: the grace is about the child process, not about the caller's clock.
            QTimer::singleShot(int(killGraceSeconds * 1000), guard.data(), [guard] {
                if (guard && guard->state() != QProcess::NotRunning)
                    guard->kill();
            });
        });
    }
    ScheduledCallGuard cancelTimer(timer);

    co_return co_await promise.future();
}

QCoro::Task<QString> ProcessRunner::runForOutput(QString executable, QStringList arguments,
                                                 std::optional<double> timeout, Clock& clock)
{
    ProcessResult result = co_await run(executable, arguments, timeout, clock);
    if (result.exitCode == 0)
        co_return result.stdout;
    throw ProcessRunnerError::nonZeroExit(commandText(executable, arguments), result.exitCode,
                                          result.stderr.isEmpty() ? result.stdout : result.stderr);
}

} // namespace orvex
