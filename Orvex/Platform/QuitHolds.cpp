#include "Orvex/Platform/QuitHolds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvex {

QuitHolds::Hold::Hold(Hold&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

QuitHolds::Hold& QuitHolds::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void QuitHolds::Hold::release()
{
    const quint64 id = std::exchange(m_id, 0);
    if (id != 0 && m_owner)
        m_owner->release(id);
    m_owner = nullptr;
}

QuitHolds::QuitHolds(QObject* parent) : QObject(parent) {}

QuitHolds& QuitHolds::shared()
{
    // Never destroyed: a hold released by a coroutine frame freed at exit must not find it gone.
    static QuitHolds* const holds = new QuitHolds;
    return *holds;
}

QuitHolds::Hold QuitHolds::take(const QString& what, double atMostSeconds)
{
    const quint64 id = m_nextId++;
    m_held.append({id, what, atMostSeconds});
    return Hold(this, id);
}

void QuitHolds::release(quint64 id)
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].id == id) {
            m_held.removeAt(i);
            break;
        }
    }
    if (m_held.isEmpty())
        Q_EMIT allReleased();
}

bool QuitHolds::isHeldBy(const QString& what) const
{
    return std::any_of(m_held.cbegin(), m_held.cend(), [&what](const Entry& entry) { return entry.what == what; });
}

QStringList QuitHolds::heldWork() const
{
    QStringList names;
    for (const Entry& entry : m_held)
        names.append(entry.what);
    return names;
}

void QuitHolds::abandon()
{
    m_abandoned = true;
    Q_EMIT allReleased();
}

bool QuitHolds::waitForRelease(double seconds)
{
    if (m_held.isEmpty())
        return true;
    // Not a QEventLoop: a quit signal's follow-up QCoreApplication::exit() may still be queued, and it would end
    // any event loop started here at once. Processing events by hand is untouched by it.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    connect(&deadline, &QTimer::timeout, &deadline, [&timedOut] { timedOut = true; });
    for (const Entry& entry : m_held)
        seconds = std::max(seconds, entry.atMostSeconds);
    deadline.start(int(seconds * 1000));
    while (!m_held.isEmpty() && !timedOut && !m_abandoned)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    return m_held.isEmpty();
}

} // namespace orvex
