// The floating panel over the map while a route is built or edited, as plain data: the name with its in-place
// rename, the waypoint count, the transport mode and return-to-start switch, the planned length and the undo,
// redo, finish and cancel actions. It owns no route; every change leaves through its owner's callbacks.
#pragma once

#include "Orvex/Data/MovementMode.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Inspector/RowLook.h"

#include <QString>

#include <functional>

namespace orvex {

struct RouteEditHUD {
    Route route;
    int waypointCount = 0;
    MovementMode selectedTransportMode = MovementMode::walk;
    std::function<void(MovementMode)> setSelectedTransportMode;
    bool isTransportModeDisabled = false;
    bool isReturnToStart = false;
    std::function<void(bool)> setIsReturnToStart;
    double totalDistanceMeters = 0;
    bool canUndo = false;
    bool canRedo = false;
    // The check mark was taken and the save waits for the last edits: the panel says so and its buttons wait too,
    // all but the cross, which lands the save at once as before.
    bool isSaving = false;
    std::function<void(const QString&)> onRename;
    std::function<void()> onFinish;
    std::function<void()> onCancel;
    std::function<void()> onUndo;
    std::function<void()> onRedo;

    // The panel's own state.
    QString editingName;
    bool isEditing = false;

    static QString distanceText(double meters);
    static QString modeIcon(MovementMode mode);
    static QString modeTooltip() { return QStringLiteral("導航路徑規劃方式"); }

    QString statusText() const;
    bool isFinishEnabled() const { return waypointCount >= 2 && !isSaving; }
    bool isUndoEnabled() const { return canUndo && !isSaving; }
    bool isRedoEnabled() const { return canRedo && !isSaving; }
    bool areSettingsEnabled() const { return !isSaving; }
    QString finishTooltip() const;
    RowColor finishColor() const { return isFinishEnabled() ? RowColor::green : RowColor::secondary; }
    RowColor undoColor() const { return isUndoEnabled() ? RowColor::accent : RowColor::secondary; }
    RowColor redoColor() const { return isRedoEnabled() ? RowColor::accent : RowColor::secondary; }

    // Input from the view.
    void beginRename();
    void commitRename();
    void cancelRename() { isEditing = false; }
    void chooseMode(MovementMode mode);
    void setReturnToStart(bool value);
    void undo();
    void redo();
    void finish();
    void cancel();
};

} // namespace orvex
