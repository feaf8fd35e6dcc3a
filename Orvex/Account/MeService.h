// The signed-in user's profile: one authenticated GET of "me" under the API base address.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/OrvexError.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class HttpSession;

struct MeProfile {
    QString userId;
    QString email;
    bool emailVerified = false;
    std::optional<QString> displayName;
    std::optional<QUrl> avatarUrl;
    std::optional<QDateTime> createdAt;

    bool operator==(const MeProfile&) const = default;
};

// Throws JsonDecodeError naming the member at fault (for a bad date: "無法解析日期字串：" and the text).
MeProfile meProfileFromJson(const QByteArray& data);

struct MeService {
    class Error : public OrvexError {
    public:
        enum class Kind { http, unauthorized, decode };
        explicit Error(Kind kind, int status = 0) : m_kind(kind), m_status(status) {}
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        bool operator==(const Error& other) const
        {
            return m_kind == other.m_kind && (m_kind != Kind::http || m_status == other.m_status);
        }
        QString userMessage() const override;

    private:
        Kind m_kind;
        int m_status;
    };

    QPointer<HttpSession> session;
    QUrl baseURL;

    static MeService makeDefault();

    // Throws Error, or HttpTransportError when no answer came.
    QCoro::Task<MeProfile> fetchMe(QString accessToken, CancellationToken token = {}) const;
};

} // namespace orvex
