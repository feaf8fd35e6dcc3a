// Where every opened link goes: links of the app's own scheme, from the command line of the first start or handed
// over by later starts, are queued until the app is ready for them (the window is up, the signed-in session is
// restored) and then given one at a time to the one handler: the next link waits until the handler's work for the
// previous one (its dialogs included) has ended, so a burst of links never stacks windows, and at most one link
// waits behind the one being handled.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class LinkDelivery : public QObject {
    Q_OBJECT
public:
    static inline const QString scheme = QStringLiteral("vantrel-orvex");
    // Links that wait behind the one being handled (its dialog shown). A burst must not leave the user a pile of
    // dialogs to close, and the newest link is the one the user meant last: it takes the waiting place, and the
    // links it pushes out are counted in one log line.
    static constexpr int maxWaiting = 1;
    // How long after the last dropped link the count is logged, when no delivery logs it sooner.
    static constexpr int dropReportDelayMs = 1000;

    explicit LinkDelivery(QObject* parent = nullptr);
    ~LinkDelivery() override;

    // A link of the app's scheme (compared without regard to case) parsed strictly; anything else gives nothing.
    // A link of ours that does not parse (a bad percent escape) is kept, invalid, so its handler can say why.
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

    // The one receiver of links; replaces the logging default. The next link is handed over once the task ends.
    using Handler = std::function<QCoro::Task<>(const QUrl&)>;
    void setHandler(Handler handler);

    int queuedCount() const { return int(m_queue.size()); }
    bool isHandling() const { return m_handling; }

Q_SIGNALS:
    // A link was handed to the handler.
    void delivered(const QUrl& link);

private:
    void scheduleDelivery();
    void deliverNext();
    void reportDropped();
    static QCoro::Task<> handleOne(QPointer<LinkDelivery> self, Handler handler, QUrl link);

    QList<QUrl> m_queue;
    QSet<QString> m_holds;
    Handler m_handler;
    bool m_scheduled = false;
    bool m_handling = false;
    int m_dropped = 0;
    QTimer* m_dropReport = nullptr;
};

} // namespace orvex
