#include "Orvex/App/EndingRun.h"

#include "Orvex/Platform/SingleInstance.h"
#include "Orvex/Platform/UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace orvex {

namespace {

// What a start that stops says, in a window when it can: what happened, the links it could not open (and those the
// running app may still open), why and what helps. Returns the status it leaves with.
int stopThisStart(const QString& title, const QString& what, const QStringList& links, const QString& whyAndRemedy,
                  const EndingRun::Notice& notice, const QStringList& unconfirmed = {})
{
    QString text = what;
    if (!unconfirmed.isEmpty())
        text += QStringLiteral("\n已交給它、但它還沒有確認的連結（它恢復回應後仍可能開啟）：\n") + unconfirmed.join(u'\n');
    if (!links.isEmpty())
        text += QStringLiteral("\n未能開啟的連結：\n") + links.join(u'\n');
    text += whyAndRemedy;
    if (notice)
        notice(title, text);
    else
        std::fprintf(stderr, "Orvex：%s\n", qUtf8Printable(text));
    return 1;
}

} // namespace

EndingRun::Wait EndingRun::waitUntil(const std::function<bool()>& gone, int timeoutMs)
{
    if (gone())
        return Wait::gone;
    QEventLoop loop;
    Wait outcome = Wait::timedOut;
    // Before the window exists nothing else reads the quit signals: a start told to stop while it waits stops.
    std::unique_ptr<UnixSignalWatcher> watcher;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        watcher = std::make_unique<UnixSignalWatcher>();
        QObject::connect(watcher.get(), &UnixSignalWatcher::terminationRequested, &loop, [&] {
            outcome = Wait::interrupted;
            loop.quit();
        });
    }
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (gone()) {
            outcome = Wait::gone;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.quit(); });
    poll.start();
    loop.exec();
    if (watcher) {
        watcher.reset();
        // The watcher gave the signals back to their defaults; the start goes on and takes them again.
        UnixSignalWatcher::installHandlers();
    }
    return outcome;
}

std::optional<int> EndingRun::handOver(SingleInstance& instance, const QStringList& links, const Notice& notice,
                                       int timeoutMs)
{
    SingleInstance::Leftovers left;
    switch (const SingleInstance::Handover outcome = instance.handOver(links, 5000, &left)) {
    case SingleInstance::Handover::delivered:
        return 0;
    case SingleInstance::Handover::failed:
    case SingleInstance::Handover::unanswered:
        return notAnswering(outcome, left, notice);
    case SingleInstance::Handover::ending:
        break;
    }
    // Its socket stops answering when it has gone; this start then listens there itself. Now and then it is asked
    // again: a quit called off after its answer (a save that failed, a question cancelled) takes the links after all.
    bool delivered = false;
    int polls = 0;
    const auto goneOrTaken = [&] {
        if (instance.claim() != SingleInstance::Role::secondary)
            return true;
        if (++polls % kAskAgainPolls != 0)
            return false;
        delivered = instance.handOver(links, kAskAgainTimeoutMs) == SingleInstance::Handover::delivered;
        return delivered;
    };
    switch (waitUntil(goneOrTaken, timeoutMs)) {
    case Wait::gone:
        if (delivered)
            return 0;
        return std::nullopt;
    case Wait::interrupted:
        return 0;
    case Wait::timedOut:
        break;
    }
    return giveUp(QStringLiteral("前一次開啟的 Orvex"), links, notice);
}

int EndingRun::notAnswering(SingleInstance::Handover outcome, const SingleInstance::Leftovers& left,
                            const Notice& notice)
{
    // Links that went out stay in the running app's socket: a stopped app opens them once it runs again, so they are
    // not told as unopened, and the remedy leaves the choice to the user once they have looked.
    const bool handed = outcome == SingleInstance::Handover::unanswered;
    return stopThisStart(
        QStringLiteral("Orvex 沒有回應"),
        QStringLiteral("已有一個 Orvex 正在執行，但它沒有回應這次啟動，這次啟動已停止。"), left.unsent,
        QStringLiteral("\n可能原因：執行中的 Orvex 忙碌或停止回應。")
            + (handed && !left.unconfirmed.isEmpty()
                   ? QStringLiteral("\n解決方式：切換到已開啟的 Orvex 視窗，看連結是否已經開啟；若它一直沒有回應，"
                                    "先結束該程序，再開啟 Orvex 與還沒開啟的連結。")
                   : QStringLiteral("\n解決方式：切換到已開啟的 Orvex 視窗；若它一直沒有回應，先結束該程序再開啟。")),
        notice, handed ? left.unconfirmed : QStringList());
}

int EndingRun::giveUp(const QString& who, const QStringList& links, const Notice& notice)
{
    return stopThisStart(QStringLiteral("Orvex 仍在結束中"), QStringLiteral("%1仍在結束中，這次啟動已停止。").arg(who), links,
                         QStringLiteral("\n可能原因：它結束前等待的工作（分享上傳、登入更新）或存檔沒有完成。"
                                        "\n解決方式：稍候再開啟 Orvex；若它一直沒有結束，先結束該程序再開啟。"),
                         notice);
}

} // namespace orvex
