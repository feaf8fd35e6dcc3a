#include "tests/support/LoopbackPythonPeer.h"

#include <QCoreApplication>

namespace orvex::test {

LoopbackPythonPeer::LoopbackPythonPeer(const QString& script, const QStringList& arguments)
{
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(QStringList{QStringLiteral(ORVEX_TEST_SUPPORT_DIR "/") + script} + arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return;
    // Setup, not a flow under test: blocking for the port line is fine here.
    QByteArray out;
    while (!out.contains('\n') && m_process.waitForReadyRead(10000))
        out += m_process.readAllStandardOutput();
    if (out.startsWith("PORT "))
        m_port = quint16(out.mid(5).trimmed().toUInt());
}

LoopbackPythonPeer::~LoopbackPythonPeer()
{
    stop();
}

QStringList LoopbackPythonPeer::logLines()
{
    m_log += m_process.readAllStandardError();
    QStringList lines;
    for (const QByteArray& line : m_log.split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    return lines;
}

void LoopbackPythonPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_log += m_process.readAllStandardError();
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace orvex::test
