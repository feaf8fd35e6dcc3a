// Draws the place editing panel and forwards the user's input to its presenter. The title field is made once,
// with the panel, so it takes the focus and selects the title only when the panel first shows.
#pragma once

#include "Orvex/Inspector/BookmarkEditHUD.h"
#include "Orvex/Inspector/EditPanelFrame.h"

class QLabel;
class QToolButton;

namespace orvex {

class AutoFocusedTextField;

class BookmarkEditHUDView : public EditPanelFrame {
    Q_OBJECT
public:
    explicit BookmarkEditHUDView(BookmarkEditHUD hud, QWidget* parent = nullptr);

    void setHUD(BookmarkEditHUD hud);
    const BookmarkEditHUD& hud() const { return m_hud; }

    AutoFocusedTextField* titleField() const { return m_title; }
    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* coordinateLabel() const { return m_coordinate; }
    QToolButton* finishButton() const { return m_finish; }
    QToolButton* cancelButton() const { return m_cancel; }

private:
    void refresh();

    BookmarkEditHUD m_hud;
    QLabel* m_symbol;
    AutoFocusedTextField* m_title;
    QLabel* m_coordinate;
    QToolButton* m_finish;
    QToolButton* m_cancel;
};

} // namespace orvex
