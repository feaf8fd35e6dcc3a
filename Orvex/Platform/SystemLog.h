// The system log: one logging category per area under "com.kestrand.Orvex", and a capture for tests.
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace orvex {

Q_DECLARE_LOGGING_CATEGORY(lcDevice)      // "com.kestrand.Orvex.Device"
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)      // "com.kestrand.Orvex.Tunnel"
Q_DECLARE_LOGGING_CATEGORY(lcSimulation)  // "com.kestrand.Orvex.Simulation"
Q_DECLARE_LOGGING_CATEGORY(lcLogFile)     // "com.kestrand.Orvex.LogFile"
Q_DECLARE_LOGGING_CATEGORY(lcGeneral)     // "com.kestrand.Orvex.General"
Q_DECLARE_LOGGING_CATEGORY(lcSharing)     // "com.kestrand.Orvex.Sharing"
Q_DECLARE_LOGGING_CATEGORY(lcMarketplace) // "com.kestrand.Orvex.Marketplace"
Q_DECLARE_LOGGING_CATEGORY(lcURLScheme)   // "com.kestrand.Orvex.URLScheme"

// Turns the debug lines of every category above on or off (the "verboseLogging" setting); off by default.
void setSystemLogTracing(bool enabled);
bool isSystemLogTracing();

// Records every message sent to the system log while it lives (one at a time); used by tests. Unless told
// otherwise it turns the debug lines on while it lives, so tests see the traces too.
class SystemLogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString message;
    };
    explicit SystemLogCapture(bool withTraces = true);
    ~SystemLogCapture();
    QList<Line> lines() const;
    bool contains(const QString& category, const QString& fragment) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static SystemLogCapture* s_active;
    QtMessageHandler m_previous = nullptr;
    bool m_previousTracing = false;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};

} // namespace orvex
