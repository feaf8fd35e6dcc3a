// The single-instance socket: "<message>\n" lines, ended by an empty line, answered by "ok\n" (taken) or
// "ending\n" (the primary is quitting and took nothing).
#include "Orvex/Platform/SingleInstance.h"

#include "Orvex/Platform/RuntimeDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

// Another user's process must not feed links to this one, nor receive ours, even if a folder's permissions were
// loosened.
bool peerIsThisUser(QLocalSocket* socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

// Listens and reads on the socket's own thread. What a connection hands over is taken on the GUI thread, which is
// free whenever the app is not ending; once it is ending, the answer comes from here without it.
class SingleInstance::Listener : public QObject {
public:
    Listener(SingleInstance* owner, std::shared_ptr<std::atomic<bool>> ending)
        : m_owner(owner), m_ending(std::move(ending))
    {
    }

    bool listen(const QString& path)
    {
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        server->setMaxPendingConnections(maxConnections);
        if (!server->listen(path)) {
            delete server;
            return false;
        }
        m_server = server;
        connect(m_server, &QLocalServer::newConnection, this, &Listener::onNewConnection);
        return true;
    }

    void close(const QString& path)
    {
        if (!m_server)
            return;
        m_server->close();
        QFile::remove(path);
    }

private:
    struct Pending {
        QByteArray buffer;
        QStringList messages;
    };

    void onNewConnection()
    {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            if (m_pending.size() >= maxConnections || !peerIsThisUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_pending.insert(socket, {});
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket, false); });
            // A start that connects and then says nothing must not hold a slot for ever.
            QTimer::singleShot(connectionTimeoutMs, socket, [this, socket] { finish(socket, false); });
        }
    }

    void onReadyRead(QLocalSocket* socket)
    {
        auto it = m_pending.find(socket);
        if (it == m_pending.end())
            return;
        it->buffer += socket->readAll();
        qsizetype newline;
        while ((newline = it->buffer.indexOf('\n')) >= 0) {
            const QByteArray line = it->buffer.left(newline);
            it->buffer.remove(0, newline + 1);
            if (line.isEmpty()) {
                finish(socket, true);
                return;
            }
            if (it->messages.size() >= maxMessagesPerConnection) {
                finish(socket, false);
                return;
            }
            it->messages.append(QString::fromUtf8(line));
        }
        if (it->buffer.size() > maxMessageBytes)
            finish(socket, false);
    }

    // Only a complete hand-over counts: a cut-off or oversized one is dropped whole.
    void finish(QLocalSocket* socket, bool complete)
    {
        const auto it = m_pending.find(socket);
        if (it == m_pending.end())
            return;
        const QStringList messages = it->messages;
        m_pending.erase(it);
        socket->disconnect(this);
        if (!complete) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (m_ending->load()) {
            answer(socket, false);
            return;
        }
        // The app may begin ending before it gets to the messages: it says then whether it took them.
        QPointer<QLocalSocket> guarded(socket);
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, listener = this, guarded, messages] {
            const bool took = owner->take(messages);
            QMetaObject::invokeMethod(listener, [listener, guarded, took] {
                if (guarded)
                    listener->answer(guarded, took);
            });
        });
    }

    void answer(QLocalSocket* socket, bool took)
    {
        socket->write(took ? "ok\n" : "ending\n");
        socket->flush();
        socket->disconnectFromServer();
        socket->deleteLater();
    }

    SingleInstance* const m_owner;
    const std::shared_ptr<std::atomic<bool>> m_ending;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, Pending> m_pending;
};

SingleInstance::SingleInstance(const QString& name, const QString& directory, QObject* parent) : QObject(parent)
{
    const QString folder = directory.isEmpty() ? AppPaths::runtimeDirectory() : directory;
    if (folder.isEmpty())
        return; // no private folder: claim() fails and the app runs alone
    m_socketPath = QDir(folder).filePath(name + QStringLiteral(".socket"));
    m_lockPath = QDir(folder).filePath(name + QStringLiteral(".lock"));
}

SingleInstance::~SingleInstance()
{
    if (!m_thread)
        return;
    if (m_listener) {
        QMetaObject::invokeMethod(
            m_listener,
            [listener = m_listener, path = m_socketPath] {
                listener->close(path);
                delete listener;
            },
            Qt::BlockingQueuedConnection);
        m_listener = nullptr;
    }
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

SingleInstance::Role SingleInstance::claim()
{
    if (m_listener)
        return Role::primary;
    if (m_socketPath.isEmpty())
        return Role::failed;
    // Two starts at the same moment must not both decide the socket is stale: one at a time past this lock.
    QLockFile lock(m_lockPath);
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000))
        return Role::failed;

    // Ask before listening: a listen with access options replaces whatever file is at the path, even a live one.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(1000)) {
        const bool ours = peerIsThisUser(&probe);
        probe.abort();
        // Someone else listens at our name: hand nothing over, run alone.
        return ours ? Role::secondary : Role::failed;
    }
    // Nobody answers: a crashed run left its socket behind (or there is none).
    const QFileInfo leftover(m_socketPath);
    if (leftover.exists() && !leftover.isDir())
        QFile::remove(m_socketPath);
    return listen() ? Role::primary : Role::failed;
}

bool SingleInstance::listen()
{
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("Orvex.SingleInstance"));
        m_thread->start();
    }
    auto* listener = new Listener(this, m_ending);
    listener->moveToThread(m_thread);
    bool listening = false;
    QMetaObject::invokeMethod(
        listener, [listener, &listening, path = m_socketPath] { listening = listener->listen(path); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        QMetaObject::invokeMethod(listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
        return false;
    }
    m_listener = listener;
    return true;
}

bool SingleInstance::take(const QStringList& messages)
{
    if (m_ending->load())
        return false;
    Q_EMIT messagesReceived(messages);
    return true;
}

void SingleInstance::setEnding(bool ending)
{
    m_ending->store(ending);
}

SingleInstance::Handover SingleInstance::handOver(const QStringList& messages, int timeoutMs, Leftovers* leftovers)
{
    Leftovers left;
    QStringList lines;
    QStringList given; // `lines` as the caller gave them
    for (const QString& original : messages) {
        QString message = original;
        message.remove(u'\n').remove(u'\r');
        // The primary drops an oversized hand-over whole; leave out what it could never take.
        if (!message.isEmpty() && message.toUtf8().size() < maxMessageBytes) {
            lines.append(message);
            given.append(original);
        } else if (!message.isEmpty()) {
            left.unsent.append(original);
        }
    }
    const auto end = [&](Handover outcome, qsizetype batchStart, qsizetype batchEnd) {
        if (outcome != Handover::delivered) {
            if (outcome == Handover::unanswered)
                left.unconfirmed = given.mid(batchStart, batchEnd - batchStart);
            else
                left.unsent += given.mid(batchStart, batchEnd - batchStart);
            left.unsent += given.mid(batchEnd);
        }
        if (leftovers)
            *leftovers = left;
        return outcome;
    };
    // One connection per batch the primary accepts; at least one, so an empty start still reaches it.
    qsizetype sent = 0;
    do {
        const qsizetype start = sent;
        const QStringList batch = lines.mid(sent, maxMessagesPerConnection);
        sent += batch.size();
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(timeoutMs) || !peerIsThisUser(&socket))
            return end(Handover::failed, start, sent);
        QByteArray payload;
        for (const QString& line : batch)
            payload += line.toUtf8() + '\n';
        payload += '\n';
        socket.write(payload);
        // A stopped app's socket still takes the bytes: from here on they wait for it, whatever this start says.
        if (!socket.waitForBytesWritten(timeoutMs))
            return end(socket.error() == QLocalSocket::PeerClosedError ? Handover::ending : Handover::unanswered, start,
                       sent);
        QByteArray answer;
        while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs))
            answer += socket.readAll();
        answer += socket.readAll();
        if (answer.startsWith("ending\n"))
            return end(Handover::ending, start, sent);
        if (!answer.startsWith("ok\n")) {
            // Closed without a word: the process went (a quit past its event loop) while this start waited.
            const bool closed = answer.isEmpty() && socket.error() == QLocalSocket::PeerClosedError;
            return end(closed ? Handover::ending : Handover::unanswered, start, sent);
        }
    } while (sent < lines.size());
    return end(Handover::delivered, sent, sent);
}

} // namespace orvex
