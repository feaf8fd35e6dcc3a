// The look the two floating editing panels share: 280 points wide, a translucent rounded background, a soft
// shadow, and a column of rows 8 points apart inside a 12 by 10 point inset.
#pragma once

#include <QFrame>

class QVBoxLayout;

namespace orvex {

class EditPanelFrame : public QFrame {
    Q_OBJECT
public:
    explicit EditPanelFrame(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
};

} // namespace orvex
