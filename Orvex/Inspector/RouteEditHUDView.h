// Draws the route editing panel and forwards the user's input to its presenter. The owner hands in a fresh
// presenter whenever its values change; the rename state carries over.
#pragma once

#include "Orvex/Inspector/EditPanelFrame.h"
#include "Orvex/Inspector/InlineEditField.h"
#include "Orvex/Inspector/RouteEditHUD.h"

#include <QPointer>

class QCheckBox;
class QLabel;
class QToolButton;

namespace orvex {

class RouteEditHUDView : public EditPanelFrame {
    Q_OBJECT
public:
    explicit RouteEditHUDView(RouteEditHUD hud, QWidget* parent = nullptr);

    void setHUD(RouteEditHUD hud);
    const RouteEditHUD& hud() const { return m_hud; }

    QLabel* nameLabel() const { return m_name; }
    InlineEditField* renameField() const { return m_renameField; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* distanceLabel() const { return m_distance; }
    QToolButton* modeButton(MovementMode mode) const;
    QCheckBox* returnToStartSwitch() const { return m_returnToStart; }
    QToolButton* undoButton() const { return m_undo; }
    QToolButton* redoButton() const { return m_redo; }
    QToolButton* finishButton() const { return m_finish; }
    QToolButton* cancelButton() const { return m_cancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void endRename(bool commit);

    RouteEditHUD m_hud;
    QLabel* m_name;
    QPointer<InlineEditField> m_renameField;
    QLabel* m_status;
    QList<QToolButton*> m_modeButtons;
    QCheckBox* m_returnToStart;
    QLabel* m_distance;
    QToolButton* m_undo;
    QToolButton* m_redo;
    QToolButton* m_finish;
    QToolButton* m_cancel;
};

} // namespace orvex
