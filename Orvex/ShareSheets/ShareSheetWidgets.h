// Pieces both share sheets draw the same way: the labelled form row, the orange banners, the spinner in a button.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace orvex {

class BusySpinner;

namespace sharewidgets {

// A label 56 wide at the trailing edge (orange when required) and the content beside it.
QWidget* fieldRow(const QString& label, bool required, bool alignTop, QWidget* content, QWidget* parent);
// Secondary, smaller text; always plain text.
QLabel* hintLabel(const QString& text, QWidget* parent, double scale = 0.8);

// An orange-tinted box with a warning symbol, a bold title and a wrapped message.
class Banner : public QWidget {
    Q_OBJECT
public:
    explicit Banner(QWidget* parent = nullptr);
    void present(const QString& title, const QString& message);
    QString title() const;
    QString message() const;

private:
    QLabel* m_title;
    QLabel* m_message;
};

// A button with a small spinner before its text while busy.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString& text, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    bool m_busy = false;
    BusySpinner* m_spinner;
};

} // namespace sharewidgets
} // namespace orvex
