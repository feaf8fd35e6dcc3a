// Draws a place row and forwards the pointer to its presenter. The drawing and the hit test are static so that
// an item delegate of the place list paints and hit-tests exactly what this widget does.
#pragma once

#include "Orvex/Inspector/BookmarkRow.h"

#include <QFont>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

namespace orvex {

class BookmarkRowView : public QWidget {
    Q_OBJECT
public:
    explicit BookmarkRowView(BookmarkRow row, QWidget* parent = nullptr);

    // The padded height of every place row.
    static int rowHeight() { return 53; }
    // Where each visible action button sits in a row drawn into `rect` (dividers included).
    static QList<QPair<BookmarkRowButton, QRectF>> buttonRects(const BookmarkRow& row, const QRect& rect,
                                                                const QFont& font);
    static std::optional<BookmarkRowButton> buttonAt(const BookmarkRow& row, const QRect& rect, const QFont& font,
                                                     const QPointF& point);
    // `hoveredButton` takes its hover colour.
    static void paint(QPainter& painter, const QRect& rect, const BookmarkRow& row, const QPalette& palette,
                      const QFont& font, std::optional<BookmarkRowButton::Kind> hoveredButton = std::nullopt);

    // The panel rebuilds the row from its data; the row's own state (hover, open confirmation) carries over.
    void setRow(BookmarkRow row);
    const BookmarkRow& row() const { return m_row; }
    // The confirmation open now, if any (tests answer it).
    QMessageBox* alertBox() const { return m_alert; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void presentAlertIfAsked();

    BookmarkRow m_row;
    std::optional<BookmarkRowButton::Kind> m_hoveredButton;
    QPointer<QMessageBox> m_alert;
};

} // namespace orvex
