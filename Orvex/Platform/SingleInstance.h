// One running app per user session: the first start listens on a user-only local socket in the app's private runtime
// folder, a later start hands its messages (the links it was opened with) to that one, once it has made sure the
// listener runs as the same user, and exits. A socket left behind by a crashed run is recognised (nobody answers on
// it) and replaced. A primary that is quitting answers that it is ending instead of taking links.
// The socket is answered on a thread of its own: an ending app that waits for a disk on its GUI thread still tells a
// later start that it is ending, so the start waits for it instead of giving up on an app that does not answer.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QThread;

namespace orvex {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How much one connection may send: links are short, and a flood from another process must stay cheap.
    static constexpr int maxMessageBytes = 16 * 1024;
    static constexpr int maxMessagesPerConnection = 64;
    static constexpr int maxConnections = 16;
    static constexpr int connectionTimeoutMs = 5000;

    // `name` names the socket file; `directory` defaults to AppPaths::runtimeDirectory().
    explicit SingleInstance(const QString& name, const QString& directory = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, secondary, failed };

    // Becomes the primary (listening) instance, or finds the running one. `failed` when neither works (the folder
    // is not usable, or another user listens there): the caller then runs on alone.
    Role claim();

    enum class Handover {
        delivered,   // the running app took the messages
        ending,      // it is quitting (it said so, or closed the connection unanswered): it takes nothing more
        failed,      // nobody there: nothing was handed over
        // Handed over, but no answer in time (a stopped or hung app): what went out waits in its socket, and the app
        // takes it whenever it answers again.
        unanswered,
    };
    // Where a hand-over that was not `delivered` left the messages, as given.
    struct Leftovers {
        QStringList unconfirmed; // out, unanswered: the running app may still take them
        QStringList unsent;      // never handed over (a batch after one that went wrong, or too long to take)
    };
    // As a secondary: hands `messages` (possibly none: the running app just comes to the front) to the primary and
    // waits up to `timeoutMs` for its answer. Blocking: used before the event loop runs.
    Handover handOver(const QStringList& messages, int timeoutMs = 5000, Leftovers* leftovers = nullptr);
    bool sendToPrimary(const QStringList& messages, int timeoutMs = 5000)
    {
        return handOver(messages, timeoutMs) == Handover::delivered;
    }

    // As the primary, once its quit has its answer: later starts are answered that it is ending, and their messages
    // are not taken (the app would drop them), so each can wait for it to end and run by itself. With false, the
    // quit was called off: starts hand their messages over again.
    void setEnding(bool ending = true);

    QString socketPath() const { return m_socketPath; }
    bool isPrimary() const { return m_listener != nullptr; }

Q_SIGNALS:
    // As the primary: one connection from another start delivered these messages (in order).
    void messagesReceived(const QStringList& messages);

private:
    class Listener;
    bool listen();
    // On the GUI thread: takes one connection's messages unless the app is ending by now; whether it took them.
    bool take(const QStringList& messages);

    QString m_socketPath;
    QString m_lockPath;
    QThread* m_thread = nullptr;
    Listener* m_listener = nullptr;
    std::shared_ptr<std::atomic<bool>> m_ending = std::make_shared<std::atomic<bool>>(false);
};

} // namespace orvex
