// Draws a device row and forwards the pointer and the context menu to its presenter. The drawing and the hit
// test are static so that an item delegate of the device lists paints and hit-tests what this widget does.
#pragma once

#include "Orvex/Inspector/DeviceRow.h"

#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <variant>

class QMenu;

namespace orvex {

class DeviceRowView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceRowView(DeviceRow row, QWidget* parent = nullptr);

    // What lies under a point of the row.
    struct ConnectionButtonHit {
        bool operator==(const ConnectionButtonHit&) const = default;
    };
    struct BadgeHit {
        DeviceTransport transport;
        bool operator==(const BadgeHit&) const = default;
    };
    struct ErrorTextHit {
        bool operator==(const ErrorTextHit&) const = default;
    };
    using Hit = std::variant<std::monostate, ConnectionButtonHit, BadgeHit, ErrorTextHit>;

    static int rowHeight(const DeviceRow& row, const QFont& font);
    static QRectF connectionButtonRect(const DeviceRow& row, const QRect& rect, const QFont& font);
    static Hit hitTest(const DeviceRow& row, const QRect& rect, const QFont& font, const QPointF& point);
    // `spinnerPhase` turns the spinner of a connecting row (0 to 1).
    static void paint(QPainter& painter, const QRect& rect, const DeviceRow& row, const QPalette& palette,
                      const QFont& font, double spinnerPhase = 0);
    // The tooltip at a point: the connection button's or a clickable badge's.
    static QString toolTipAt(const DeviceRow& row, const QRect& rect, const QFont& font, const QPointF& point);
    // The context menu of the row; choosing an entry calls `choose` with its action.
    static QMenu* buildContextMenu(const DeviceRow& row, const std::function<void(DeviceContextAction)>& choose,
                                   QWidget* parent);

    // The panel rebuilds the row from the hub's data; the hover state carries over.
    void setRow(DeviceRow row);
    const DeviceRow& row() const { return m_row; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateSpinner();

    DeviceRow m_row;
    QTimer m_spinnerTimer;
    double m_spinnerPhase = 0;
};

} // namespace orvex
