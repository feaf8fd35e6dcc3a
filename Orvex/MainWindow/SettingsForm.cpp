// Shared layout helpers of the settings tabs.
#include "Orvex/MainWindow/SettingsForm.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace orvex::SettingsForm {

QLabel* columnLabel(const QString& text, int width)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QHBoxLayout* row(const QString& label, int labelWidth, QWidget* control)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    layout->addWidget(columnLabel(label, labelWidth));
    if (control)
        layout->addWidget(control);
    layout->addStretch(1);
    return layout;
}

QFont captionFont(const QFont& base)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    else
        font.setPixelSize(qMax(9, font.pixelSize() * 85 / 100));
    return font;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QIcon symbol(const QString& name, const QColor& color)
{
    return SymbolIcons::icon(name, color);
}

QCheckBox* boundSwitch(const QString& text, UserPreferences& preferences, bool (UserPreferences::*getter)() const,
                       void (UserPreferences::*setter)(bool), void (UserPreferences::*changed)())
{
    auto* box = new QCheckBox(text);
    box->setChecked((preferences.*getter)());
    QObject::connect(box, &QCheckBox::toggled, &preferences,
                     [&preferences, setter](bool on) { (preferences.*setter)(on); });
    QPointer<QCheckBox> guard(box);
    QObject::connect(&preferences, changed, box, [guard, &preferences, getter] {
        if (guard && guard->isChecked() != (preferences.*getter)())
            guard->setChecked((preferences.*getter)());
    });
    return box;
}

void openConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& destructiveText,
                      bool destructiveFirst, std::function<void(bool confirmed)> onAnswer)
{
    // The title goes in the box as well as on the frame: a window manager may draw no title bar for a dialog.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destructive = nullptr;
    QPushButton* cancel = nullptr;
    if (destructiveFirst) {
        destructive = box->addButton(destructiveText, QMessageBox::DestructiveRole);
        cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    } else {
        cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        destructive = box->addButton(destructiveText, QMessageBox::DestructiveRole);
    }
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPalette red = destructive->palette();
    red.setColor(QPalette::ButtonText, destructiveRed);
    destructive->setPalette(red);
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, onAnswer = std::move(onAnswer)] {
        onAnswer(box->clickedButton() == destructive);
    });
    box->open();
}

} // namespace orvex::SettingsForm
