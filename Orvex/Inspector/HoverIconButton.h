// A borderless icon-only button with a tooltip whose icon takes another colour while the pointer is over it;
// the action buttons of the side panel's rows look like it.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QString>

#include <functional>

namespace orvex {

class HoverIconButton : public QAbstractButton {
    Q_OBJECT
public:
    // `iconOffset` shifts the drawn icon (x right, y down) without changing the space the button takes.
    HoverIconButton(QString systemName, QPointF iconOffset, const QString& help, QColor tintColor,
                    QColor hoverColor, std::function<void()> action, QWidget* parent = nullptr);

    bool isHovered() const { return m_isHovered; }
    QString systemName() const { return m_systemName; }
    // The colour the icon is drawn in now.
    QColor currentColor() const { return m_isHovered ? m_hoverColor : m_tintColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_systemName;
    QPointF m_iconOffset;
    QColor m_tintColor;
    QColor m_hoverColor;
    std::function<void()> m_action;
    bool m_isHovered = false;
};

} // namespace orvex
