#include "Orvex/Inspector/DeviceDetailsSheetView.h"

#include "Orvex/Inspector/RowPainting.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvex {

namespace {
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QFont scaledFont(const QFont& base, double factor)
{
    QFont font = base;
    if (font.pixelSize() > 0)
        font.setPixelSize(int(font.pixelSize() * factor));
    else
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}
} // namespace

DeviceDetailsSheetView::DeviceDetailsSheetView(DeviceDetailsSheet sheet, QWidget* parent)
    : QDialog(parent), m_sheet(std::move(sheet))
{
    setWindowTitle(QString::fromUtf8(DeviceDetailsSheet::title));
    setMinimumSize(420, 360);
    resize(440, 520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(10);
    auto* icon = new QLabel(header);
    icon->setPixmap(SymbolIcons::pixmap(m_sheet.symbolName(), RowPainting::color(RowColor::accent, palette()), 28,
                                        devicePixelRatioF()));
    headerLayout->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel(QString::fromUtf8(DeviceDetailsSheet::title), header);
    QFont titleFont = scaledFont(font(), 1.15);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* name = plainLabel(m_sheet.subtitle(), header);
    QPalette secondary = name->palette();
    secondary.setColor(QPalette::WindowText, RowPainting::color(RowColor::secondary, palette()));
    name->setPalette(secondary);
    titles->addWidget(name);
    headerLayout->addLayout(titles);
    headerLayout->addStretch();
    outer->addWidget(header);
    outer->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(14);
    const QFont callout = scaledFont(font(), 0.95);
    for (const DeviceDetailSection& section : m_sheet.sections()) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        auto* heading = plainLabel(section.title.toUpper(), body);
        QFont headingFont = RowPainting::captionFont(font());
        headingFont.setWeight(QFont::DemiBold);
        heading->setFont(headingFont);
        heading->setPalette(secondary);
        box->addWidget(heading);
        for (const DeviceDetailRow& row : section.rows) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            auto* label = plainLabel(row.label, body);
            label->setFont(callout);
            label->setPalette(secondary);
            label->setFixedWidth(80);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            line->addWidget(label, 0, Qt::AlignTop);
            auto* value = plainLabel(row.value, body);
            QFont valueFont = callout;
            if (row.isMonospaced)
                valueFont.setFamily(QStringLiteral("monospace"));
            value->setFont(valueFont);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            value->setWordWrap(true);
            value->setObjectName(QStringLiteral("value:") + row.label);
            line->addWidget(value, 1, Qt::AlignTop);
            if (row.hasCopyButton) {
                m_copyButton = new QToolButton(body);
                m_copyButton->setAutoRaise(true);
                m_copyButton->setIcon(SymbolIcons::icon(QStringLiteral("doc.on.doc")));
                m_copyButton->setToolTip(QString::fromUtf8(DeviceDetailsSheet::copyTooltip));
                connect(m_copyButton, &QToolButton::clicked, this, [this] { m_sheet.copyIdentifier(); });
                line->addWidget(m_copyButton, 0, Qt::AlignTop);
            }
            box->addLayout(line);
        }
        sections->addLayout(box);
    }
    sections->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    outer->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch();
    m_closeButton = new QPushButton(QString::fromUtf8(DeviceDetailsSheet::closeTitle), this);
    m_closeButton->setDefault(true);
    m_closeButton->setAutoDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &DeviceDetailsSheetView::reject);
    footer->addWidget(m_closeButton);
    outer->addLayout(footer);
}

void DeviceDetailsSheetView::reject()
{
    QPointer<DeviceDetailsSheetView> self(this);
    m_sheet.close();
    if (self)
        QDialog::reject();
}

} // namespace orvex
