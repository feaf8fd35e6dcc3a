// The shadow under a floating panel: it lies right below the panel, follows it, and fades out from the panel's edge.
#include "Orvex/Platform/PanelShadow.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

TEST(PanelShadow, LiesUnderItsPanelAndFollowsIt)
{
    QWidget area;
    area.resize(600, 400);
    auto* below = new QWidget(&area);
    auto* panel = new QWidget(&area);
    panel->setGeometry(100, 80, 200, 60);
    auto* shadow = new PanelShadow(panel, QColor(0, 0, 0, 38), 12, QPointF(0, 2), 10);
    auto* above = new QWidget(&area);
    area.show();
    QApplication::processEvents();

    EXPECT_EQ(shadow->parentWidget(), &area);
    EXPECT_FALSE(shadow->isWindow());
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_TRUE(shadow->geometry().contains(panel->geometry()));
    const QObjectList order = area.children();
    EXPECT_EQ(order.indexOf(shadow) + 1, order.indexOf(panel)) << "stacked right below its panel";
    EXPECT_LT(order.indexOf(below), order.indexOf(shadow));
    EXPECT_GT(order.indexOf(above), order.indexOf(panel));

    panel->setGeometry(250, 200, 120, 90);
    EXPECT_EQ(shadow->geometry().center(), panel->geometry().center());
    EXPECT_TRUE(shadow->geometry().contains(panel->geometry()));
    panel->hide();
    EXPECT_FALSE(shadow->isVisible());
    panel->show();
    EXPECT_TRUE(shadow->isVisible());

    // A panel taken out of its window takes its shadow along; a panel that goes takes it with it.
    QWidget other;
    panel->setParent(&other);
    EXPECT_EQ(shadow->parentWidget(), &other);
    QPointer<PanelShadow> watched(shadow);
    delete panel;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST(PanelShadow, FadesFromThePanelsEdgeAndIsClearAtItsCorners)
{
    const QSize size(200, 60);
    const int margin = 16;
    const QImage picture = PanelShadow::picture(size, margin, QColor(0, 0, 0, 38), 12, QPointF(0, 2), 10);
    ASSERT_EQ(picture.size(), size + QSize(2 * margin, 2 * margin));
    const int middle = picture.width() / 2;
    // Under the panel the shadow has the colour's own opacity; it thins out to nothing beyond the edge.
    EXPECT_NEAR(alphaAt(picture, middle, picture.height() / 2), 38, 2);
    const int bottomEdge = margin + size.height() + 2;
    EXPECT_GT(alphaAt(picture, middle, bottomEdge - 4), alphaAt(picture, middle, bottomEdge + 4));
    EXPECT_GT(alphaAt(picture, middle, bottomEdge + 4), 0);
    EXPECT_EQ(alphaAt(picture, middle, picture.height() - 1), 0);
    EXPECT_EQ(alphaAt(picture, 0, 0), 0);
    // The offset: more shadow below the panel than above it.
    EXPECT_GT(alphaAt(picture, middle, margin + size.height() + 4), alphaAt(picture, middle, margin - 4));
}

} // namespace
