#include "Orvex/Inspector/ToastBanner.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvex {
namespace {

TEST(ToastBannerTest, ShowsPlainTextOnTwoLinesAtMostAndNothingWithoutAMessage)
{
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    auto* banner = new ToastBanner(QStringLiteral("checkmark.circle.fill"), Qt::green, window.get());
    window->show();
    EXPECT_FALSE(banner->isVisible());

    banner->setMessage(QStringLiteral("已匯入路線：<b>河濱</b>"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->textLabel()->text(), QStringLiteral("已匯入路線：<b>河濱</b>"));
    EXPECT_EQ(banner->y(), 8);
    EXPECT_EQ(banner->x(), (window->width() - banner->width()) / 2);

    // An empty text still shows the symbol.
    banner->setMessage(QString());
    EXPECT_TRUE(banner->isVisible());

    const QString longText = QStringLiteral("已儲存路線：") + QString(400, QChar(u'路'));
    banner->setMessage(longText);
    const QString shown = banner->textLabel()->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    const QFontMetrics metrics(banner->textLabel()->font());
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, banner->textLabel()->maximumWidth(), 10000), Qt::TextWordWrap, shown)
                  .height(),
              2 * metrics.lineSpacing());

    // Hidden once its fade has run; a message arriving meanwhile brings it back.
    banner->setMessage(std::nullopt);
    banner->setMessage(QStringLiteral("已收藏地點：公司"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 1000));
    banner->setMessage(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, 5000));
}

} // namespace
} // namespace orvex
