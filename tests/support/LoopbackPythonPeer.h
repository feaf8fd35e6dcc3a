// A Python helper server on a loopback port, started for one test and stopped with it: the tile server and the
// stand-in of the geo services. The port is read from the "PORT <n>" line the script prints once listening.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvex::test {

class LoopbackPythonPeer {
public:
    // `script` is a file name in tests/support.
    LoopbackPythonPeer(const QString& script, const QStringList& arguments);
    ~LoopbackPythonPeer();
    LoopbackPythonPeer(const LoopbackPythonPeer&) = delete;
    LoopbackPythonPeer& operator=(const LoopbackPythonPeer&) = delete;

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Lines the server logged on stderr so far.
    QStringList logLines();
    // Ends the server (a test of what happens once the service is gone).
    void stop();

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_log;
};

} // namespace orvex::test
