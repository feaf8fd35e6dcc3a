#include "Orvex/Platform/SystemLog.h"

namespace orvex {

Q_LOGGING_CATEGORY(lcDevice, "com.kestrand.Orvex.Device")
Q_LOGGING_CATEGORY(lcTunnel, "com.kestrand.Orvex.Tunnel")
Q_LOGGING_CATEGORY(lcSimulation, "com.kestrand.Orvex.Simulation")
Q_LOGGING_CATEGORY(lcLogFile, "com.kestrand.Orvex.LogFile")
Q_LOGGING_CATEGORY(lcGeneral, "com.kestrand.Orvex.General")
Q_LOGGING_CATEGORY(lcSharing, "com.kestrand.Orvex.Sharing")
Q_LOGGING_CATEGORY(lcMarketplace, "com.kestrand.Orvex.Marketplace")
Q_LOGGING_CATEGORY(lcURLScheme, "com.kestrand.Orvex.URLScheme")

SystemLogCapture* SystemLogCapture::s_active = nullptr;

SystemLogCapture::SystemLogCapture()
{
    s_active = this;
    m_previous = qInstallMessageHandler(&SystemLogCapture::handler);
}

SystemLogCapture::~SystemLogCapture()
{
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
