// A small floating confirmation: a coloured symbol and one or two lines of text on a translucent rounded card.
// Without a message it takes no room and draws nothing; showing and hiding slide in from the top and fade.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace orvex {

class ToastBanner : public QWidget {
    Q_OBJECT
public:
    ToastBanner(QString symbolName, QColor tint, QWidget* parent = nullptr);

    void setMessage(const std::optional<QString>& message);
    const std::optional<QString>& message() const { return m_message; }
    QLabel* textLabel() const { return m_text; }

    // Places the banner at the top centre of its parent, `top` points down, no wider than the parent allows.
    void place(int top = 8);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animate(bool showing);

    std::optional<QString> m_message;
    QLabel* m_symbol;
    QLabel* m_text;
    QPropertyAnimation* m_fade = nullptr;
    QGraphicsOpacityEffect* m_opacity = nullptr;
};

} // namespace orvex
