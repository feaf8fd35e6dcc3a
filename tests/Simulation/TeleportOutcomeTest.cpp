// The line under a teleport that no device took: "no device connected" only when none was; phones lost on the way are
// named with what happened to each, in one line.
#include "Orvex/Simulation/TeleportOutcome.h"

#include <gtest/gtest.h>

using namespace orvex;

namespace {

QString text(const QList<LogSegment>& segments)
{
    QString all;
    for (const LogSegment& segment : segments)
        all += segment.role == LogSegmentRole::name ? u'[' + segment.text + u']' : segment.text;
    return all;
}

} // namespace

TEST(TeleportOutcome, ANotTakenTeleportSaysWhatBecameOfIt)
{
    const QString loss = QStringLiteral("通道已關閉\n可能原因：連線已中斷\n解決方式：請重新連接設備");
    const struct {
        const char* what;
        DeviceHub::BroadcastResult result;
        QString words;
    } cases[] = {
        {"taken by one", {1, 1, 0, 2, {{"B", loss}}}, QString()},
        {"replaced by a newer place", {0, 0, 1, 1}, QString()},
        {"no device connected", {}, QStringLiteral("尚未連線設備，座標未傳送至裝置")},
        {"both phones lost on the way", {0, 2, 0, 2, {{"A 手機", loss}, {"B 手機", QStringLiteral("裝置無回應")}}},
         QStringLiteral("座標未傳送至裝置：[A 手機]（通道已關閉）、[B 手機]（裝置無回應）")},
        {"disconnected meanwhile", {0, 0, 0, 2}, QStringLiteral("座標未傳送至裝置：裝置在送達前已中斷連線")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TeleportOutcome outcome = TeleportOutcome::of(c.result);
        EXPECT_EQ(outcome.delivered, c.words.isEmpty());
        EXPECT_EQ(text(outcome.undeliveredWords()), c.words);
    }
}
