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
    bool isFinishEnabled() const { return waypointCount >= 2; }
    QString finishTooltip() const;
    RowColor finishColor() const { return isFinishEnabled() ? RowColor::green : RowColor::secondary; }
    RowColor undoColor() const { return canUndo ? RowColor::accent : RowColor::secondary; }
    RowColor redoColor() const { return canRedo ? RowColor::accent : RowColor::secondary; }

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
