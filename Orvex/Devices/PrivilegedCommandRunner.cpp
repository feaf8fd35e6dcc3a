#include "Orvex/Devices/PrivilegedCommandRunner.h"

#include "Orvex/Devices/ProcessRunner.h"
#include "Orvex/Platform/SystemLog.h"

namespace orvex {

PrivilegedCommandError PrivilegedCommandError::authorizationFailed(std::int32_t status)
{
    return PrivilegedCommandError(Case::authorizationFailed, status);
}

PrivilegedCommandError PrivilegedCommandError::executionFailed(std::int32_t status)
{
    return PrivilegedCommandError(Case::executionFailed, status);
}

PrivilegedCommandError PrivilegedCommandError::symbolNotFound()
{
    return PrivilegedCommandError(Case::symbolNotFound, 0);
}

QString PrivilegedCommandError::userMessage() const
{
    switch (m_case) {
    case Case::authorizationFailed:
        return QStringLiteral("無法取得管理員授權（")
            + (m_status == userCanceledStatus ? QStringLiteral("使用者取消授權")
                                              : QStringLiteral("OSStatus ") + QString::number(m_status))
            + QStringLiteral("）\n可能原因：使用者拒絕或密碼錯誤\n解決方式：重新嘗試連線並輸入正確的管理員密碼");
    case Case::executionFailed:
        return QStringLiteral("以管理員權限執行命令失敗（OSStatus ") + QString::number(m_status) + QStringLiteral("）");
    case Case::symbolNotFound:
        return QStringLiteral("系統找不到 AuthorizationExecuteWithPrivileges\n可能原因：macOS 系統版本過舊或 Security.framework 未載入\n解決方式：更新 macOS 至 14 以上");
    }
    return {};
}

PrivilegedCommandRunner& PrivilegedCommandRunner::shared()
{
    static PrivilegedCommandRunner* runner = new PrivilegedCommandRunner();
    return *runner;
}

PrivilegedCommandRunner::PrivilegedCommandRunner(QString pkexecPath, Clock& clock)
    : m_pkexecPath(std::move(pkexecPath)), m_clock(clock)
{
}

void PrivilegedCommandRunner::releaseAuthorization()
{
    if (m_authorizedAt)
        qCDebug(lcDevice, "已釋放 AuthorizationRef");
    m_authorizedAt.reset();
}

std::optional<double> PrivilegedCommandRunner::authorizedAt() const
{
    if (m_authorizedAt && m_clock.now() - *m_authorizedAt < authTimeout)
        return m_authorizedAt;
    return std::nullopt;
}

QCoro::Task<QString> PrivilegedCommandRunner::execute(QString executable, QStringList arguments)
{
    return m_serializer.run([this, executable, arguments]() -> QCoro::Task<QString> {
        const QString pkexec = m_pkexecPath;
        const QString tool = executable;
        const QStringList args = arguments;
        if (!ProcessRunner::isExecutableFile(pkexec))
            throw PrivilegedCommandError::symbolNotFound();
        if (m_authorizedAt && m_clock.now() - *m_authorizedAt >= authTimeout)
            releaseAuthorization();
        QStringList pkexecArguments;
        pkexecArguments << tool << args;
        ProcessResult result;
        try {
            // No time-out: the user may take as long as they like with the dialog, as with the system's own.
            result = co_await ProcessRunner::run(pkexec, pkexecArguments, std::nullopt);
        } catch (const ProcessRunnerError&) {
            throw PrivilegedCommandError::executionFailed(-1);
        }
        if (result.exitCode == pkexecDismissedExit)
            throw PrivilegedCommandError::authorizationFailed(PrivilegedCommandError::userCanceledStatus);
        if (result.exitCode == pkexecNotAuthorizedExit)
            throw PrivilegedCommandError::authorizationFailed(result.exitCode);
        m_authorizedAt = m_clock.now();
        co_return result.stdout;
    });
}

} // namespace orvex
