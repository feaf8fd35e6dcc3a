// The pieces every settings tab lays out the same way: a right-aligned label column so that controls line up,
// caption-sized explanations in the secondary colour, dividers, symbols, switches bound to a stored setting, and
// the confirmation alert of a destructive action.
#pragma once

#include <QColor>
#include <QHBoxLayout>
#include <QIcon>
#include <QString>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QWidget;

namespace orvex {

class UserPreferences;

namespace SettingsForm {

inline const QColor builtInBlue = QColor(0x1E, 0x88, 0xE5);
inline const QColor cloudPurple = QColor(0x8E, 0x24, 0xAA);
inline const QColor warningOrange = QColor(0xF5, 0x7C, 0x00);
inline const QColor destructiveRed = QColor(0xD3, 0x2F, 0x2F);

// The label column of a row; an empty text keeps the column's width.
QLabel* columnLabel(const QString& text, int width);
// A row: the label column, then `control`; returns the row so more can be added to it.
QHBoxLayout* row(const QString& label, int labelWidth, QWidget* control);
// Explanations and hints: caption font, secondary colour, wrapping, shown as plain text.
QLabel* caption(const QString& text);
QFont captionFont(const QFont& base);
QFrame* divider();
// The symbol, or a null icon when it cannot be drawn.
QIcon symbol(const QString& name, const QColor& color = QColor());

// A switch bound both ways to one Boolean setting.
QCheckBox* boundSwitch(const QString& text, UserPreferences& preferences, bool (UserPreferences::*getter)() const,
                       void (UserPreferences::*setter)(bool), void (UserPreferences::*changed)());

// Opens a window-modal alert over `parent` without blocking, and calls `onAnswer(true)` for the destructive button,
// `onAnswer(false)` for cancel or any other way of closing it. `destructiveFirst` puts the destructive button first.
void openConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& destructiveText,
                      bool destructiveFirst, std::function<void(bool confirmed)> onAnswer);

} // namespace SettingsForm
} // namespace orvex
