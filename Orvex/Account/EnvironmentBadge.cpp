#include "Orvex/Account/EnvironmentBadge.h"

#include "Orvex/Account/AccountPopover.h"
#include "Orvex/Account/AccountViewStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

EnvironmentBadge::EnvironmentBadge(AuthEndpoints::Environment environment, QString baseURLDescription,
                                   QWidget* parent)
    : QAbstractButton(parent), m_model(new EnvironmentBadgeModel(environment, std::move(baseURLDescription), this))
{
    setObjectName(u"environmentBadge"_s);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_model->toolTip());
    setText(m_model->badgeText());
    // Production: nothing is drawn and nothing in the corner takes the pointer.
    setVisible(m_model->isVisible());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, m_model, &EnvironmentBadgeModel::togglePopover);
    connect(m_model, &EnvironmentBadgeModel::showPopoverChanged, this, &EnvironmentBadge::refresh);
}

QFont EnvironmentBadge::badgeFont() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setBold(true);
    return font;
}

QSize EnvironmentBadge::sizeHint() const
{
    if (!m_model->isVisible())
        return {0, 0};
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(m_model->badgeText()) + 12, metrics.height() + 4};
}

void EnvironmentBadge::paintEvent(QPaintEvent*)
{
    if (!m_model->isVisible())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_model->badgeColor());
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(badgeFont());
    painter.drawText(bounds, Qt::AlignCenter, m_model->badgeText());
}

void EnvironmentBadge::refresh()
{
    if (m_model->showPopover()) {
        if (!m_popover)
            openPopover();
    } else if (m_popover) {
        AccountPopover* closing = m_popover;
        m_popover = nullptr;
        closing->close();
        closing->deleteLater();
    }
}

void EnvironmentBadge::openPopover()
{
    auto* popover = new AccountPopover(this);
    popover->setObjectName(u"environmentPopover"_s);
    popover->setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* title = new QLabel(EnvironmentBadgeModel::popoverTitle(), popover);
    QFont headline = title->font();
    headline.setPixelSize(AccountViewStyle::headlineSize);
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto* sentence = new QLabel(m_model->popoverSentence(), popover);
    sentence->setTextFormat(Qt::PlainText);
    sentence->setWordWrap(true);
    QFont callout = sentence->font();
    callout.setPixelSize(AccountViewStyle::calloutSize);
    sentence->setFont(callout);
    column->addWidget(sentence);

    // The address wraps anywhere (a URL has no spaces to break at) and can be selected and copied.
    auto* address = new QTextEdit(popover);
    address->setObjectName(u"environmentAddress"_s);
    address->setReadOnly(true);
    address->setFrameShape(QFrame::NoFrame);
    address->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    address->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    address->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(AccountViewStyle::captionSize);
    address->setFont(mono);
    QPalette palette = address->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    address->setPalette(palette);
    address->setPlainText(m_model->baseURLDescription());
    const int textWidth = popoverWidth - 24;
    address->document()->setTextWidth(textWidth);
    address->document()->setDocumentMargin(0);
    address->setFixedHeight(qCeil(address->document()->size().height()) + 2);
    column->addWidget(address);

    QPointer<EnvironmentBadgeModel> model(m_model);
    connect(popover, &AccountPopover::closed, m_model, [model] {
        if (model)
            model->setShowPopover(false);
    });
    m_popover = popover;
    popover->showBelowAnchor();
}

} // namespace orvex
