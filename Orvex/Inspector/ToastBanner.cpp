#include "Orvex/Inspector/ToastBanner.h"

#include "Orvex/Platform/SymbolIcons.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace orvex {

ToastBanner::ToastBanner(QString symbolName, QColor tint, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toastBanner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    m_symbol = new QLabel(this);
    const int side = QFontMetrics(font()).height();
    m_symbol->setPixmap(SymbolIcons::pixmap(symbolName, tint, side, devicePixelRatioF()));
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("toastText"));
    // Names in the message come from the user or the service: drawn, never interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (!m_message)
            hide();
    });
    hide();
}

void ToastBanner::setMessage(const std::optional<QString>& message)
{
    const bool wasShown = m_message.has_value();
    m_message = message;
    if (message) {
        // At most two lines; the rest is cut off at the end.
        const QFontMetrics metrics(m_text->font());
        const int width = parentWidget() ? std::max(120, parentWidget()->width() - 80) : 480;
        QString text = *message;
        if (metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height() > 2 * metrics.lineSpacing()) {
            while (!text.isEmpty()
                   && metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text + QStringLiteral("…")).height()
                       > 2 * metrics.lineSpacing())
                text.chop(1);
            text += QStringLiteral("…");
        }
        m_text->setText(text);
        m_text->setMaximumWidth(width);
        adjustSize();
        place();
        show();
        raise();
        if (!wasShown)
            animate(true);
    } else if (wasShown) {
        animate(false);
    }
}

void ToastBanner::place(int top)
{
    if (!parentWidget())
        return;
    adjustSize();
    move((parentWidget()->width() - width()) / 2, top);
}

void ToastBanner::animate(bool showing)
{
    m_fade->stop();
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(showing ? 1.0 : 0.0);
    m_fade->start();
}

void ToastBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94);
    painter.fillPath(path, fill);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.1);
    painter.setPen(QPen(border, 0.5));
    painter.drawPath(path);
}

} // namespace orvex
