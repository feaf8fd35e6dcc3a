// Runs a command-line tool as root after the user has authenticated as an administrator, through polkit's
// pkexec. Callers name fixed commands; nothing here builds a command from outside input.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace orvex {

class PrivilegedCommandError : public OrvexError {
public:
    enum class Case { authorizationFailed, executionFailed, symbolNotFound };

    // The status of a dismissed authentication dialog.
    static constexpr std::int32_t userCanceledStatus = -60006;

    static PrivilegedCommandError authorizationFailed(std::int32_t status);
    static PrivilegedCommandError executionFailed(std::int32_t status);
    static PrivilegedCommandError symbolNotFound();

    Case errorCase() const { return m_case; }
    std::int32_t status() const { return m_status; }
    QString userMessage() const override;

private:
    PrivilegedCommandError(Case errorCase, std::int32_t status) : m_case(errorCase), m_status(status) {}
    Case m_case;
    std::int32_t m_status;
};

class PrivilegedCommandRunner {
public:
    // pkexec's own exit statuses: the dialog was dismissed, or authorization failed or was refused.
    static constexpr int pkexecDismissedExit = 126;
    static constexpr int pkexecNotAuthorizedExit = 127;
    static constexpr double authTimeout = 300.0;

    static PrivilegedCommandRunner& shared();
    explicit PrivilegedCommandRunner(QString pkexecPath = QStringLiteral("/usr/bin/pkexec"),
                                     Clock& clock = Clock::system());

    // The tool's standard output (invalid UTF-8 as U+FFFD); its exit status is not reported. Commands run one
    // at a time. The authentication dialog is polkit's; whether a recent grant is reused is polkit's policy.
    QCoro::Task<QString> execute(QString executable, QStringList arguments);

    // Forgets the last grant.
    void releaseAuthorization();
    // When the last command was authorised, while that is less than 300 s ago.
    std::optional<double> authorizedAt() const;

private:
    QString m_pkexecPath;
    Clock& m_clock;
    Serializer m_serializer;
    std::optional<double> m_authorizedAt;
};

} // namespace orvex
