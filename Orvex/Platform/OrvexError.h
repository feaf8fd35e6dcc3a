// The common base of every error the app throws: each service derives its own error type from it
// and gives the user-facing text (what happened, then "可能原因：" and "解決方式：" lines).
#pragma once

#include <QString>
#include <exception>
#include <string>

namespace orvex {

class OrvexError : public std::exception {
public:
    OrvexError() = default;
    explicit OrvexError(QString message) : m_message(std::move(message)) {}

    // The multi-line text shown to the user.
    virtual QString userMessage() const { return m_message; }

    const char* what() const noexcept override
    {
        m_utf8 = userMessage().toStdString();
        return m_utf8.c_str();
    }

private:
    QString m_message;
    mutable std::string m_utf8;
};

// An awaited operation ran past its time-out.
class TimeoutError : public OrvexError {
public:
    explicit TimeoutError(QString message = QStringLiteral("操作逾時")) : OrvexError(std::move(message)) {}
};

// An awaited operation was cancelled through its CancellationToken.
class CancelledError : public OrvexError {
public:
    explicit CancelledError(QString message = QStringLiteral("操作已取消")) : OrvexError(std::move(message)) {}
};

} // namespace orvex
