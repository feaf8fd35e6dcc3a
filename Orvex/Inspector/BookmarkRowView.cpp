#include "Orvex/Inspector/BookmarkRowView.h"

#include "Orvex/Inspector/RowPainting.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

#include <cmath>

namespace orvex {


BookmarkRowView::BookmarkRowView(BookmarkRow row, QWidget* parent) : QWidget(parent), m_row(std::move(row))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize BookmarkRowView::sizeHint() const
{
    return {280, rowHeight()};
}

QList<QPair<BookmarkRowButton, QRectF>> BookmarkRowView::buttonRects(const BookmarkRow& row, const QRect& rect,
                                                                      const QFont& font)
{
    return RowPainting::layoutRowButtons(row.actionButtons(), RowPainting::rowFirstLineRect(rect, font), font);
}

std::optional<BookmarkRowButton> BookmarkRowView::buttonAt(const BookmarkRow& row, const QRect& rect,
                                                           const QFont& font, const QPointF& point)
{
    return RowPainting::rowButtonAt(buttonRects(row, rect, font), point);
}

void BookmarkRowView::paint(QPainter& painter, const QRect& rect, const BookmarkRow& row, const QPalette& palette,
                            const QFont& font, std::optional<BookmarkRowButton::Kind> hoveredButton)
{
    painter.save();
    RowPainting::paintBackground(painter, rect, row.background(), palette);

    const QRectF content = RowPainting::rowContentRect(rect);
    const QRectF title = RowPainting::rowFirstLineRect(rect, font);
    const QRectF symbol = RowPainting::rowLeadingRect(rect);
    const double symbolSide = std::min(RowPainting::kRowLeadingWidth, QFontMetricsF(font).height() * 1.15);
    RowPainting::paintSymbol(painter, QRectF(QPointF(), QSizeF(symbolSide, symbolSide)).translated(
                                          symbol.center() - QPointF(symbolSide / 2, symbolSide / 2)),
                             row.symbolName(), RowPainting::color(row.symbolColor(), palette));

    const auto buttons = buttonRects(row, rect, font);
    double titleRight = title.right();
    if (!buttons.isEmpty())
        titleRight = buttons.first().second.left() - 6;
    painter.setFont(font);
    painter.setPen(RowPainting::color(RowColor::primary, palette));
    const QRectF titleText(title.left(), title.top(), std::max(0.0, titleRight - title.left()), title.height());
    // Drawn, never interpreted: a title is the user's text.
    painter.drawText(titleText, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(row.bookmark.title, Qt::ElideRight, titleText.width()));

    for (const auto& [button, box] : buttons) {
        if (button.kind == BookmarkRowButton::Kind::divider) {
            painter.fillRect(box, RowPainting::withOpacity(RowPainting::color(RowColor::secondary, palette), 0.6));
            continue;
        }
        const RowColor colour = hoveredButton == button.kind ? button.hoverColor : RowColor::secondary;
        RowPainting::paintSymbol(painter, box, button.symbolName, RowPainting::color(colour, palette));
    }

    const QFont caption = RowPainting::captionFont(font);
    painter.setFont(caption);
    painter.setPen(RowPainting::color(RowColor::secondary, palette));
    QRectF location(title.left(), title.bottom() + 2, content.right() - title.left(), QFontMetricsF(caption).height());
    QString text = row.locationLine();
    // The flag comes from the colour emoji font alone: as a fallback family that font would also take over the
    // digits and punctuation of the rest of the line.
    const qsizetype flagLength = RowPainting::leadingFlagLength(text);
    if (flagLength > 0) {
        const QFont emoji = RowPainting::emojiFont(caption);
        painter.setFont(emoji);
        const QString flag = text.left(flagLength);
        const double width = QFontMetricsF(emoji).horizontalAdvance(flag);
        painter.drawText(QRectF(location.left(), location.top(), width, location.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, flag);
        location.setLeft(location.left() + width);
        text = text.mid(flagLength);
        painter.setFont(caption);
    }
    painter.drawText(location, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(caption).elidedText(text, Qt::ElideMiddle, location.width()));
    painter.restore();
}

void BookmarkRowView::setRow(BookmarkRow row)
{
    row.isHovered = m_row.isHovered;
    row.showDeleteConfirm = m_row.showDeleteConfirm;
    row.showTeleportConfirm = m_row.showTeleportConfirm;
    m_row = std::move(row);
    update();
}

void BookmarkRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), m_row, palette(), font(), m_hoveredButton);
}

void BookmarkRowView::enterEvent(QEnterEvent* event)
{
    m_row.setHovered(true);
    update();
    QWidget::enterEvent(event);
}

void BookmarkRowView::leaveEvent(QEvent* event)
{
    m_row.setHovered(false);
    m_hoveredButton.reset();
    update();
    QWidget::leaveEvent(event);
}

void BookmarkRowView::mouseMoveEvent(QMouseEvent* event)
{
    const auto button = buttonAt(m_row, rect(), font(), event->position());
    const std::optional<BookmarkRowButton::Kind> kind =
        button ? std::optional<BookmarkRowButton::Kind>(button->kind) : std::nullopt;
    if (kind != m_hoveredButton) {
        m_hoveredButton = kind;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void BookmarkRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    QPointer<BookmarkRowView> self(this);
    if (const auto button = buttonAt(m_row, rect(), font(), event->position())) {
        // Ctrl stands for the Command key of the original shortcut.
        m_row.click(button->kind, event->modifiers().testFlag(Qt::ControlModifier));
        if (self)
            presentAlertIfAsked();
    } else {
        m_row.tap();
    }
    if (self)
        update();
}

void BookmarkRowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_row.appear();
}

bool BookmarkRowView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto button = buttonAt(m_row, rect(), font(), help->pos());
        if (button && !button->tooltip.isEmpty())
            QToolTip::showText(help->globalPos(), button->tooltip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void BookmarkRowView::presentAlertIfAsked()
{
    const std::optional<RowAlert> alert = m_row.presentedAlert();
    if (!alert || m_alert)
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(alert->title);
    box->setText(alert->title);
    box->setInformativeText(alert->message);
    // The message holds the place's title, the user's text: never read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->addButton(alert->cancelTitle, QMessageBox::RejectRole);
    QPushButton* confirm =
        box->addButton(alert->confirmTitle, alert->isDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    box->setDefaultButton(alert->isDestructive ? nullptr : confirm);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        m_row.answerAlert(box->clickedButton() == confirm);
        update();
    });
    m_alert = box;
    box->open();
}

} // namespace orvex
