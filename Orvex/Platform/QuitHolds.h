// Work a quit must not cut off: a token refresh (the service has retired the stored refresh token the moment it
// answers) and a share upload (the reply is the only record of the share). Such work takes a hold; once the event
// loop has ended, the quit keeps delivering events until every hold is released or a few seconds have passed.
// Everything else is told to stop through `isQuitting()` and is never waited for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>

namespace orvex {

class QuitHolds : public QObject {
    Q_OBJECT
public:
    // Released when destroyed or moved from; taken and released on the GUI thread.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        void release();
        bool isHeld() const { return m_id != 0; }

    private:
        friend class QuitHolds;
        Hold(QuitHolds* owner, quint64 id) : m_owner(owner), m_id(id) {}
        QPointer<QuitHolds> m_owner;
        quint64 m_id = 0;
    };

    // The name a share upload holds the quit under; a quit the user asks for is refused while it runs.
    static inline const QString shareUpload = QStringLiteral("share upload");

    explicit QuitHolds(QObject* parent = nullptr);
    static QuitHolds& shared();

    // `atMostSeconds`: work whose own bound is longer than the quit's usual wait (a clear that may first wait for a
    // channel to be rebuilt) is waited for that long.
    Hold take(const QString& what, double atMostSeconds = 0);
    bool isHeld() const { return !m_held.isEmpty(); }
    bool isHeldBy(const QString& what) const;
    // What still holds the quit, oldest first (for the log).
    QStringList heldWork() const;

    // Called once the event loop has ended: delivers events until no hold is left, `seconds` have passed or
    // `abandon()` was called (a second quit signal). True when nothing was left holding.
    bool waitForRelease(double seconds);
    void abandon();

    // Set when the quit starts; long background work (an import, a measurement) checks it and stops.
    static bool isQuitting() { return s_quitting.load(std::memory_order_relaxed); }
    static void setQuitting(bool quitting = true) { s_quitting.store(quitting, std::memory_order_relaxed); }

Q_SIGNALS:
    void allReleased();

private:
    void release(quint64 id);

    struct Entry {
        quint64 id;
        QString what;
        double atMostSeconds = 0;
    };
    QList<Entry> m_held;
    quint64 m_nextId = 1;
    bool m_abandoned = false;
    static inline std::atomic<bool> s_quitting{false};
};

} // namespace orvex
