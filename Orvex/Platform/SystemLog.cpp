#include "Orvex/Platform/SystemLog.h"

#include <atomic>

namespace orvex {

// Debug lines are traces (one per TCP segment, HTTP/2 frame or device message): they cost more than the traffic
// they describe, so they are off unless the user asks for them (setSystemLogTracing, QT_LOGGING_RULES).
Q_LOGGING_CATEGORY(lcDevice, "com.kestrand.Orvex.Device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTunnel, "com.kestrand.Orvex.Tunnel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimulation, "com.kestrand.Orvex.Simulation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLogFile, "com.kestrand.Orvex.LogFile", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGeneral, "com.kestrand.Orvex.General", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSharing, "com.kestrand.Orvex.Sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMarketplace, "com.kestrand.Orvex.Marketplace", QtInfoMsg)
Q_LOGGING_CATEGORY(lcURLScheme, "com.kestrand.Orvex.URLScheme", QtInfoMsg)

namespace {
std::atomic<bool> s_tracing{false};
}

void setSystemLogTracing(bool enabled)
{
    s_tracing = enabled;
    // Rules given here rank below QT_LOGGING_CONF and QT_LOGGING_RULES, so the environment keeps the last word.
    QLoggingCategory::setFilterRules(enabled ? QStringLiteral("com.kestrand.Orvex.*.debug=true") : QString());
}

bool isSystemLogTracing()
{
    return s_tracing;
}

SystemLogCapture* SystemLogCapture::s_active = nullptr;

SystemLogCapture::SystemLogCapture(bool withTraces) : m_previousTracing(isSystemLogTracing())
{
    s_active = this;
    m_previous = qInstallMessageHandler(&SystemLogCapture::handler);
    if (withTraces != m_previousTracing)
        setSystemLogTracing(withTraces);
}

SystemLogCapture::~SystemLogCapture()
{
    if (isSystemLogTracing() != m_previousTracing)
        setSystemLogTracing(m_previousTracing);
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

QList<SystemLogCapture::Line> SystemLogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool SystemLogCapture::contains(const QString& category, const QString& fragment) const
{
    QMutexLocker lock(&m_mutex);
    for (const Line& line : m_lines) {
        if ((category.isEmpty() || line.category == category) && line.message.contains(fragment))
            return true;
    }
    return false;
}

void SystemLogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    SystemLogCapture* capture = s_active;
    if (!capture)
        return;
    QMutexLocker lock(&capture->m_mutex);
    capture->m_lines.append({type, QString::fromLatin1(context.category ? context.category : ""), message});
}

} // namespace orvex
