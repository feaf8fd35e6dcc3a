#include "Orvex/Simulation/TeleportOutcome.h"

namespace orvex {

TeleportOutcome TeleportOutcome::of(const DeviceHub::BroadcastResult& result)
{
    return TeleportOutcome{result.succeeded >= 1 || result.replaced >= 1, result.sentTo, result.missed};
}

QList<LogSegment> TeleportOutcome::undeliveredWords() const
{
    if (delivered)
        return {};
    if (sentTo == 0)
        return {{QStringLiteral("尚未連線設備，座標未傳送至裝置"), LogSegmentRole::plain}};
    // Connected when it went out, lost on the way (their loss lines stand just above): the teleport failed on them.
    if (missed.isEmpty())
        return {{QStringLiteral("座標未傳送至裝置：裝置在送達前已中斷連線"), LogSegmentRole::plain}};
    // What happened to each, in the first line of its loss: the loss lines just above give the cause and the remedy.
    QList<LogSegment> words{{QStringLiteral("座標未傳送至裝置："), LogSegmentRole::plain}};
    for (qsizetype i = 0; i < missed.size(); ++i) {
        if (i > 0)
            words.append({QStringLiteral("、"), LogSegmentRole::plain});
        words.append({missed[i].deviceName, LogSegmentRole::name});
        const QString what = missed[i].reason.section(u'\n', 0, 0).trimmed();
        if (!what.isEmpty())
            words.append({QStringLiteral("（") + what + QStringLiteral("）"), LogSegmentRole::plain});
    }
    return words;
}

} // namespace orvex
