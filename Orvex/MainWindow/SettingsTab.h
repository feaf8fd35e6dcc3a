// A tab of the settings window: a page with the fixed content size of its area, grown only where the texts need more
// room in the user's font. The size is given as the page's hint rather than as a fixed or minimum size (its layout
// sets no constraint), so that the window can ignore the pages it does not show and take the size of the one shown.
#pragma once

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace orvex {

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(QSize contentSize, QWidget* parent = nullptr) : QWidget(parent), m_contentSize(contentSize)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        if (!layout())
            return m_contentSize;
        QSize size = m_contentSize.expandedTo(layout()->totalMinimumSize());
        // Wrapped explanations need their height at the width the tab gets.
        if (layout()->hasHeightForWidth())
            size.setHeight(qMax(size.height(), layout()->totalHeightForWidth(size.width())));
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Every tab lays out its content with this: margins of 20 and no size constraint on the page.
    QVBoxLayout* contentLayout(int spacing)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(spacing);
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        return layout;
    }

private:
    QSize m_contentSize;
};

} // namespace orvex
