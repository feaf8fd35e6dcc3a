#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex::sharewidgets {

QWidget* fieldRow(const QString& label, bool required, bool alignTop, QWidget* content, QWidget* parent)
{
    auto row = new QWidget(parent);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto text = new QLabel(label, row);
    text->setFixedWidth(56);
    text->setAlignment(Qt::AlignRight | (alignTop ? Qt::AlignTop : Qt::AlignVCenter));
    text->setContentsMargins(0, alignTop ? 4 : 0, 0, 0);
    text->setStyleSheet(required ? u"color: #ff9500;"_s : u"color: palette(placeholder-text);"_s);
    text->setObjectName(u"fieldLabel"_s);
    layout->addWidget(text, 0, alignTop ? Qt::AlignTop : Qt::AlignVCenter);
    content->setParent(row);
    layout->addWidget(content, 1, alignTop ? Qt::AlignTop : Qt::AlignVCenter);
    return row;
}

QLabel* hintLabel(const QString& text, QWidget* parent, double scale)
{
    auto label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

Banner::Banner(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"shareBanner"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#shareBanner { background: rgba(255,149,0,20); border-radius: 6px; }"_s);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto icon = new QLabel(this);
    icon->setPixmap(SymbolIcons::pixmap(u"exclamationmark.triangle.fill"_s, QColor(0xff, 0x95, 0x00), 14));
    titleRow->addWidget(icon);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    column->addLayout(titleRow);
    m_message = hintLabel(QString(), this, 0.9);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);
}

void Banner::present(const QString& title, const QString& message)
{
    m_title->setText(title);
    m_message->setText(message);
    setVisible(true);
}

QString Banner::title() const
{
    return m_title->text();
}

QString Banner::message() const
{
    return m_message->text();
}

BusyButton::BusyButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    m_spinner = new BusySpinner(this);
    m_spinner->setVisible(false);
}

void BusyButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_spinner->setVisible(busy);
    m_spinner->move(8, (height() - 16) / 2);
    // Room for the spinner before the text.
    setStyleSheet(busy ? u"QPushButton { padding-left: 28px; }"_s : QString());
}

} // namespace orvex::sharewidgets
