// Link queue and hand-over.
#include "Orvex/App/LinkDelivery.h"

#include "Orvex/Platform/SystemLog.h"

#include <QTimer>

namespace orvex {

LinkDelivery::LinkDelivery(QObject* parent) : QObject(parent)
{
    m_handler = [](const QUrl& link) -> QCoro::Task<> {
        qCInfo(lcURLScheme, "收到連結：%s", qUtf8Printable(link.toString(QUrl::FullyEncoded)));
        co_return;
    };
    m_dropReport = new QTimer(this);
    m_dropReport->setSingleShot(true);
    m_dropReport->setInterval(dropReportDelayMs);
    connect(m_dropReport, &QTimer::timeout, this, &LinkDelivery::reportDropped);
}

LinkDelivery::~LinkDelivery()
{
    reportDropped();
}

void LinkDelivery::reportDropped()
{
    m_dropReport->stop();
    if (m_dropped == 0)
        return;
    qCWarning(lcURLScheme, "同時開啟的連結過多，已略過 %d 個，只處理最新的一個", m_dropped);
    m_dropped = 0;
}

std::optional<QUrl> LinkDelivery::parseLink(const QString& text)
{
    // Qt still reads the scheme of a link it rejects; such a link of ours goes on invalid, so that the user hears
    // that it is malformed instead of seeing nothing happen.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.scheme().compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

QStringList LinkDelivery::linksInArguments(const QStringList& arguments)
{
    QStringList links;
    for (const QString& argument : arguments) {
        if (parseLink(argument))
            links.append(argument);
    }
    return links;
}

void LinkDelivery::enqueue(const QString& text)
{
    const auto link = parseLink(text);
    if (!link) {
        // Only the app's own links are taken; the text is cut so a flood of junk cannot swell the log.
        qCWarning(lcURLScheme, "略過非 %s 連結：%s", qUtf8Printable(scheme), qUtf8Printable(text.left(200)));
        return;
    }
    // Before the first link is handed over, the head of the queue is the one about to be shown.
    const qsizetype capacity = maxWaiting + (m_handling ? 0 : 1);
    if (m_queue.size() >= capacity) {
        // The newest link takes the waiting place; the count of those pushed out goes in one line after the burst.
        m_queue.last() = *link;
        ++m_dropped;
        m_dropReport->start();
        return;
    }
    m_queue.append(*link);
    // One link is handled at a time (its dialogs included): say once that a later one arrived and waits its turn,
    // never once per link of a burst. A link ahead of it may be handled already or still about to be, when both came
    // within one turn of the event loop.
    const qsizetype waiting = m_queue.size() - (m_handling ? 0 : 1);
    if (waiting == 1)
        qCInfo(lcURLScheme, "連結已排入佇列，待前一個連結處理完成：%s", qUtf8Printable(text.left(200)));
    scheduleDelivery();
}

void LinkDelivery::enqueue(const QStringList& texts)
{
    for (const QString& text : texts)
        enqueue(text);
}

void LinkDelivery::hold(const QString& reason)
{
    m_holds.insert(reason);
}

void LinkDelivery::release(const QString& reason)
{
    if (m_holds.remove(reason))
        scheduleDelivery();
}

void LinkDelivery::setHandler(Handler handler)
{
    if (handler)
        m_handler = std::move(handler);
}

void LinkDelivery::scheduleDelivery()
{
    if (m_scheduled || m_handling || !isReady() || m_queue.isEmpty())
        return;
    m_scheduled = true;
    // One link per turn of the event loop: a burst of links never keeps the window from repainting.
    QTimer::singleShot(0, this, &LinkDelivery::deliverNext);
}

void LinkDelivery::deliverNext()
{
    m_scheduled = false;
    if (m_handling || !isReady() || m_queue.isEmpty())
        return;
    const QUrl link = m_queue.takeFirst();
    m_handling = true;
    // The burst that pushed links out is over once its survivor is handed over.
    if (m_queue.isEmpty())
        reportDropped();
    Q_EMIT delivered(link);
    handleOne(this, m_handler, link);
}

QCoro::Task<> LinkDelivery::handleOne(QPointer<LinkDelivery> self, Handler handler, QUrl link)
{
    try {
        co_await handler(link);
    } catch (...) {
        // The handler reports its own failures; a stray one must not stop the links after it.
    }
    if (!self)
        co_return;
    self->m_handling = false;
    self->scheduleDelivery();
}

} // namespace orvex
