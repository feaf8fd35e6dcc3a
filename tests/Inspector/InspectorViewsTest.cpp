// The row and sheet widgets on real widget trees (offscreen): they draw what their presenters say and forward
// clicks, keys and menus to them.
#include "Orvex/Inspector/AddWiFiAndroidSheetView.h"
#include "Orvex/Inspector/BookmarkRowView.h"
#include "Orvex/Inspector/DeviceDetailsSheetView.h"
#include "Orvex/Inspector/DeviceRowView.h"
#include "Orvex/Inspector/HoverIconButton.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Pasteboard.h"
#include "tests/support/FakeAndroidSdk.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvex {
namespace {

using androidtest::FakeAndroidSdk;
using androidtest::S;

LocationBookmark taipei()
{
    LocationBookmark bookmark;
    bookmark.id = QStringLiteral("B1");
    bookmark.title = QStringLiteral("<i>公司</i>");
    bookmark.coordinate = {25.033964, 121.564472};
    bookmark.countryCode = QStringLiteral("TW");
    bookmark.nearbyPOIName = QStringLiteral("台北101");
    return bookmark;
}

QPoint centre(const QRectF& rect)
{
    return rect.center().toPoint();
}

QRectF buttonRect(const BookmarkRowView& view, BookmarkRowButton::Kind kind)
{
    for (const auto& [button, box] : BookmarkRowView::buttonRects(view.row(), view.rect(), view.font())) {
        if (button.kind == kind)
            return box;
    }
    return {};
}

TEST(BookmarkRowViewTest, CtrlDeletesAtOnceOtherwiseAPlainTextConfirmationDecides)
{
    QStringList log;
    BookmarkRow row{taipei()};
    row.isSelected = true;
    row.onDelete = [&](const LocationBookmark& b) { log << QStringLiteral("delete:") + b.id; };
    row.onTap = [&](const LocationBookmark& b) { log << QStringLiteral("tap:") + b.id; };
    row.onAppearResolveDescriptor = [&](const LocationBookmark&) { log << QStringLiteral("resolve"); };
    BookmarkRowView view(row);
    view.resize(320, BookmarkRowView::rowHeight());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(log.isEmpty()) << "a place with details asks for no lookup";

    const QRectF trash = buttonRect(view, BookmarkRowButton::Kind::trash);
    ASSERT_FALSE(trash.isEmpty());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, centre(trash));
    EXPECT_EQ(log, QStringList{QStringLiteral("delete:B1")});
    EXPECT_FALSE(view.alertBox());

    log.clear();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre(trash));
    QPointer<QMessageBox> box = view.alertBox();
    ASSERT_TRUE(box);
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), QStringLiteral("確定要刪除標記「<i>公司</i>」嗎？"));
    QAbstractButton* cancel = nullptr;
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("取消"))
            cancel = button;
        if (button->text() == QStringLiteral("刪除"))
            confirm = button;
    }
    ASSERT_TRUE(cancel && confirm);
    cancel->click();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(view.row().showDeleteConfirm);

    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre(trash));
    ASSERT_TRUE(view.alertBox());
    for (QAbstractButton* button : view.alertBox()->buttons()) {
        if (button->text() == QStringLiteral("刪除"))
            button->click();
    }
    EXPECT_EQ(log, QStringList{QStringLiteral("delete:B1")});

    log.clear();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(12, view.height() / 2));
    EXPECT_EQ(log, QStringList{QStringLiteral("tap:B1")});
}

TEST(BookmarkRowViewTest, ButtonsShowOnlyWhileHoveredOrSelectedAndLookupIsAskedWhenShown)
{
    int resolves = 0;
    LocationBookmark bare = taipei();
    bare.countryCode.reset();
    bare.nearbyPOIName.reset();
    BookmarkRow row{bare};
    row.onAppearResolveDescriptor = [&](const LocationBookmark&) { ++resolves; };
    BookmarkRowView view(row);
    view.resize(320, BookmarkRowView::rowHeight());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(resolves, 1);
    // The offscreen pointer may start over the window: begin from a pointer outside.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(BookmarkRowView::buttonRects(view.row(), view.rect(), view.font()).isEmpty());

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(BookmarkRowView::buttonRects(view.row(), view.rect(), view.font()).size(), 4)
        << "copy, divider, edit, delete";
    QApplication::sendEvent(&view, &leave);
    EXPECT_TRUE(BookmarkRowView::buttonRects(view.row(), view.rect(), view.font()).isEmpty());

    // The panel rebuilds the row; what the row keeps of its own survives.
    QApplication::sendEvent(&view, &enter);
    BookmarkRow rebuilt{bare};
    view.setRow(rebuilt);
    EXPECT_TRUE(view.row().isHovered);
}

Device androidDevice(DeviceConnectionState state)
{
    Device device;
    device.id = QStringLiteral("R58M123");
    device.name = QStringLiteral("<b>Pixel</b>");
    device.platform = DevicePlatform::android;
    device.osVersion = QStringLiteral("Android 14");
    device.connectionState = std::move(state);
    device.transport = DeviceTransport::usb;
    device.isLaunched = true;
    return device;
}

TEST(DeviceRowViewTest, ButtonErrorTextAndContextMenuReachThePresenter)
{
    QStringList log;
    DeviceRow row{androidDevice(DeviceConnectionState::error(QStringLiteral("x")))};
    row.developerMode = true;
    row.onSelect = [&](const Device&) { log << QStringLiteral("select"); };
    row.onToggleConnection = [&](const Device&) { log << QStringLiteral("toggle"); };
    row.onShowErrorLog = [&] { log << QStringLiteral("log"); };
    row.onContextAction = [&](const Device&, DeviceContextAction action) {
        log << QStringLiteral("menu:") + label(action, DevicePlatform::android);
    };
    DeviceRowView view(row);
    view.resize(340, view.sizeHint().height());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier,
                      centre(DeviceRowView::connectionButtonRect(view.row(), view.rect(), view.font())));
    EXPECT_EQ(log, (QStringList{QStringLiteral("select"), QStringLiteral("toggle")}));

    // Find the red failure text by scanning the status line.
    log.clear();
    bool found = false;
    for (int x = 0; x < view.width() && !found; x += 2) {
        for (int y = 0; y < view.height() && !found; y += 2) {
            if (std::holds_alternative<DeviceRowView::ErrorTextHit>(
                    DeviceRowView::hitTest(view.row(), view.rect(), view.font(), QPointF(x, y)))) {
                QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(log, QStringList{QStringLiteral("log")});

    log.clear();
    std::unique_ptr<QMenu> menu(DeviceRowView::buildContextMenu(
        view.row(), [&](DeviceContextAction action) { log << QStringLiteral("menu:") + QString::number(int(action)); },
        nullptr));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("連接"), QStringLiteral("開啟 Logcat"), QStringLiteral("—"),
                                   QStringLiteral("複製 ADB ID"), QStringLiteral("設備詳情")}));
    menu->actions().at(1)->trigger();
    EXPECT_EQ(log, QStringList{QStringLiteral("menu:5")});
}

TEST(DeviceRowViewTest, ConnectingRowShowsASpinnerInsteadOfAButton)
{
    int toggles = 0;
    DeviceRow row{androidDevice(DeviceConnectionState::connecting())};
    row.onToggleConnection = [&](const Device&) { ++toggles; };
    DeviceRowView view(row);
    view.resize(340, view.sizeHint().height());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QRectF spinner = DeviceRowView::connectionButtonRect(view.row(), view.rect(), view.font());
    EXPECT_EQ(spinner.size(), QSizeF(16, 16));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre(spinner));
    EXPECT_EQ(toggles, 0);
}

// A Wi-Fi iPhone below iOS 18.2 says why it cannot be reached there: in a narrow panel the reason stops short of
// the button, and its tool tip reads in full.
TEST(DeviceRowViewTest, ALongStatusStopsAtTheButtonAndReadsInFullInItsToolTip)
{
    Device device;
    device.id = QStringLiteral("00008101-000A11112222001E");
    device.name = QStringLiteral("小明的 iPhone");
    device.platform = DevicePlatform::iOSDevice;
    device.osVersion = QStringLiteral("17.5");
    device.transport = DeviceTransport::wifi;
    device.availableTransports = {DeviceTransport::wifi};
    device.wifiPairStatus = WiFiPairStatus::requiresIOS182;
    device.isLaunched = true;
    const DeviceRow row{device};
    const QFont font;
    const QRect rect(0, 0, 300, DeviceRowView::rowHeight(row, font));
    const QRectF button = DeviceRowView::connectionButtonRect(row, rect, font);
    const QString reason = iOSDeviceError::wifiRequiresIOS182().headline();
    double rightmost = -1;
    for (int x = 0; x < rect.width(); ++x) {
        for (int y = 0; y < rect.height(); y += 2) {
            if (DeviceRowView::toolTipAt(row, rect, font, QPointF(x, y)) == reason)
                rightmost = std::max(rightmost, double(x));
        }
    }
    ASSERT_GE(rightmost, 0) << "the cut reason has no tool tip";
    EXPECT_LT(rightmost, button.left()) << "the reason runs under the button";
}

TEST(DeviceDetailsSheetViewTest, ReturnClosesThroughTheOwnerAndCopyPutsTheIdentifierOnThePasteboard)
{
    int closes = 0;
    Device device = androidDevice(DeviceConnectionState::disconnected());
    DeviceDetailsSheetView view(DeviceDetailsSheet{device, [&] { ++closes; }});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* name = view.findChild<QLabel*>(QStringLiteral("value:名稱"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Pixel</b>"));
    EXPECT_TRUE(name->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    ASSERT_TRUE(view.copyButton());
    view.copyButton()->click();
    EXPECT_EQ(Pasteboard::plainText(), QStringLiteral("R58M123"));

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(view.isVisible());
}

TEST(AddWiFiAndroidSheetViewTest, TypedInputDrivesTheButtonAndAdbOutputIsShownAsPlainText)
{
    FakeAndroidSdk sdk(false);
    sdk.respond(S({"connect"}), QStringLiteral("failed to connect to <b>10.0.0.5:5555</b>\n"));
    int closes = 0;
    AddWiFiAndroidSheet sheet([&] { ++closes; }, {});
    AddWiFiAndroidSheetView view(&sheet);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("配對並連線"));
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.errorLabel()->isVisible());
    QTest::keyClicks(view.hostField(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(sheet.host(), QStringLiteral("10.0.0.5"));
    view.modeButton(AddWiFiAndroidSheet::Mode::reconnect)->click();
    EXPECT_EQ(sheet.mode(), AddWiFiAndroidSheet::Mode::reconnect);
    EXPECT_FALSE(view.pairPortField()->isVisible());
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("連線"));

    QTest::keyClick(view.hostField(), Qt::Key_Return);  // the default button
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isWorking() && sheet.errorMessage(); }, 10000));
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.errorLabel()->text().contains(QStringLiteral("<b>10.0.0.5:5555</b>")));
    EXPECT_TRUE(view.hostField()->isEnabled());
    EXPECT_EQ(closes, 0);

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

TEST(HoverIconButtonTest, HoverColourFollowsThePointerAndAClickRunsTheAction)
{
    int clicks = 0;
    HoverIconButton button(QStringLiteral("trash"), {}, QStringLiteral("刪除"), Qt::gray, Qt::red, [&] { ++clicks; });
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.currentColor(), QColor(Qt::gray));
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.currentColor(), QColor(Qt::red));
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.currentColor(), QColor(Qt::gray));
    EXPECT_EQ(button.toolTip(), QStringLiteral("刪除"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace orvex
