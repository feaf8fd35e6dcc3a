// Where every opened link goes: links of the app's own scheme, from the command line of the first start or handed
// over by later starts, are queued until the app is ready for them (the window is up, the signed-in session is
// restored) and then given one at a time to the one handler. Until the marketplace's link handler exists, the
// handler logs them.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvex {

class LinkDelivery : public QObject {
    Q_OBJECT
public:
    static inline const QString scheme = QStringLiteral("vantrel-orvex");
    // Links waiting beyond this are dropped (and logged): the queue must stay small under a flood.
    static constexpr int maxQueued = 256;

    explicit LinkDelivery(QObject* parent = nullptr);

    // A link of the app's scheme (compared without regard to case) parsed strictly; anything else gives nothing.
    static std::optional<QUrl> parseLink(const QString& text);
    // The links among command-line arguments, in order.
    static QStringList linksInArguments(const QStringList& arguments);

    // Queues a link (texts that are not links of the app's scheme are logged and ignored).
    void enqueue(const QString& text);
    void enqueue(const QStringList& texts);

    // Readiness: each named reason blocks delivery until released ("window", "session"...).
    void hold(const QString& reason);
    void release(const QString& reason);
    bool isReady() const { return m_holds.isEmpty(); }

    // The one receiver of links; replaces the logging default.
    void setHandler(std::function<void(const QUrl&)> handler);

    int queuedCount() const { return int(m_queue.size()); }

Q_SIGNALS:
    // A link was handed to the handler.
    void delivered(const QUrl& link);

private:
    void scheduleDelivery();
    void deliverNext();

    QList<QUrl> m_queue;
    QSet<QString> m_holds;
    std::function<void(const QUrl&)> m_handler;
    bool m_scheduled = false;
};

} // namespace orvex
