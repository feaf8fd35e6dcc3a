#include "Orvex/Inspector/AddWiFiAndroidSheetView.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Inspector/RowPainting.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(u"color: palette(mid);"_s);
    return line;
}
} // namespace

AddWiFiAndroidSheetView::AddWiFiAndroidSheetView(AddWiFiAndroidSheet* sheet, QWidget* parent)
    : QDialog(parent), m_sheet(sheet)
{
    using Mode = AddWiFiAndroidSheet::Mode;
    setWindowTitle(QString::fromUtf8(AddWiFiAndroidSheet::title));
    resize(460, 480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcons::pixmap(u"wifi"_s, palette().color(QPalette::WindowText), 18, devicePixelRatioF()));
    header->addWidget(icon);
    auto* title = new QLabel(QString::fromUtf8(AddWiFiAndroidSheet::title), this);
    QFont headline = font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    outer->addLayout(header);
    outer->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* groups = new QVBoxLayout(body);
    groups->setContentsMargins(16, 16, 16, 16);
    groups->setSpacing(14);
    const QFont caption = RowPainting::captionFont(font());
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, RowPainting::color(RowColor::secondary, palette()));

    auto* modeGroup = new QVBoxLayout;
    modeGroup->setSpacing(6);
    auto* modeLabel = new QLabel(u"模式"_s, body);
    modeLabel->setFont(caption);
    modeLabel->setPalette(secondary);
    modeGroup->addWidget(modeLabel);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    for (Mode mode : AddWiFiAndroidSheet::allModes()) {
        auto* button = new QPushButton(AddWiFiAndroidSheet::toRaw(mode), body);
        button->setCheckable(true);
        button->setAutoDefault(false);
        m_modes->addButton(button, int(mode));
        segments->addWidget(button);
    }
    segments->addStretch();
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_sheet)
            m_sheet->setMode(Mode(id));
    });
    modeGroup->addLayout(segments);
    groups->addLayout(modeGroup);

    auto* helpGroup = new QVBoxLayout;
    helpGroup->setSpacing(4);
    for (int i = 0; i < 2; ++i) {
        // Our own texts, with `code` spans rendered.
        auto* help = new QLabel(body);
        help->setTextFormat(Qt::MarkdownText);
        help->setWordWrap(true);
        help->setFont(caption);
        help->setPalette(secondary);
        helpGroup->addWidget(help);
        m_help.append(help);
    }
    groups->addLayout(helpGroup);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(10);
    const auto addField = [&](const QString& label, const QString& placeholder, QLineEdit*& field,
                              void (AddWiFiAndroidSheet::*setter)(const QString&)) {
        auto* row = new QWidget(body);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(label, row);
        name->setFixedWidth(90);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        field = new QLineEdit(row);
        field->setPlaceholderText(placeholder);
        field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        line->addWidget(field, 1);
        connect(field, &QLineEdit::textEdited, this, [this, setter](const QString& text) {
            if (m_sheet)
                (m_sheet->*setter)(text);
        });
        fields->addWidget(row);
        return row;
    };
    addField(u"IP 位址"_s, u"192.168.0.10"_s, m_host, &AddWiFiAndroidSheet::setHost);
    m_pairPortRow = addField(u"配對 Port"_s, u"37251"_s, m_pairPort, &AddWiFiAndroidSheet::setPairPort);
    m_pairCodeRow = addField(u"配對碼"_s, u"6 位數"_s, m_pairCode, &AddWiFiAndroidSheet::setPairCode);
    addField(u"連線 Port"_s, u"5555"_s, m_connectPort, &AddWiFiAndroidSheet::setConnectPort);
    groups->addLayout(fields);

    // adb's own output lands here: plain text, never markup.
    m_error = new QLabel(body);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(caption);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setContentsMargins(8, 8, 8, 8);
    m_error->setStyleSheet(u"QLabel { color: #E53935; background: rgba(229, 57, 53, 26); border-radius: 6px; }"_s);
    groups->addWidget(m_error);
    groups->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    outer->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch();
    m_cancel = new QPushButton(QString::fromUtf8(AddWiFiAndroidSheet::cancelTitle), this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &AddWiFiAndroidSheetView::reject);
    footer->addWidget(m_cancel);
    m_primary = new QPushButton(this);
    m_primary->setDefault(true);
    m_primary->setMinimumWidth(96);
    auto* spinnerLayout = new QHBoxLayout(m_primary);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new BusySpinner(m_primary);
    m_spinner->setFixedSize(16, 16);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_sheet && m_sheet->isPrimaryButtonEnabled())
            detachTask(m_sheet->submit(), "Wi-Fi adb 配對/連線");
    });
    footer->addWidget(m_primary);
    outer->addLayout(footer);

    if (m_sheet)
        connect(m_sheet, &AddWiFiAndroidSheet::changed, this, &AddWiFiAndroidSheetView::refresh);
    refresh();
}

QPushButton* AddWiFiAndroidSheetView::modeButton(AddWiFiAndroidSheet::Mode mode) const
{
    return qobject_cast<QPushButton*>(m_modes->button(int(mode)));
}

void AddWiFiAndroidSheetView::refresh()
{
    if (!m_sheet)
        return;
    const bool enabled = m_sheet->areControlsEnabled();
    if (QAbstractButton* current = m_modes->button(int(m_sheet->mode())))
        current->setChecked(true);
    for (QAbstractButton* button : m_modes->buttons())
        button->setEnabled(enabled);
    const QStringList help = m_sheet->helpTexts();
    for (int i = 0; i < m_help.size(); ++i)
        m_help[i]->setText(help.value(i));
    m_pairPortRow->setVisible(m_sheet->showsPairingFields());
    m_pairCodeRow->setVisible(m_sheet->showsPairingFields());
    const auto sync = [enabled](QLineEdit* field, const QString& text) {
        if (field->text() != text)
            field->setText(text);
        field->setEnabled(enabled);
    };
    sync(m_host, m_sheet->host());
    sync(m_pairPort, m_sheet->pairPort());
    sync(m_pairCode, m_sheet->pairCode());
    sync(m_connectPort, m_sheet->connectPort());
    m_error->setVisible(m_sheet->errorMessage().has_value());
    m_error->setText(m_sheet->errorMessage().value_or(QString()));
    m_cancel->setEnabled(enabled);
    m_primary->setEnabled(m_sheet->isPrimaryButtonEnabled());
    m_primary->setText(m_sheet->isWorking() ? QString() : m_sheet->primaryButtonTitle());
    m_spinner->setVisible(m_sheet->isWorking());
}

void AddWiFiAndroidSheetView::reject()
{
    if (!m_sheet || m_sheet->isWorking())
        return;
    QPointer<AddWiFiAndroidSheetView> self(this);
    m_sheet->cancel();
    if (self)
        QDialog::reject();
}

} // namespace orvex
