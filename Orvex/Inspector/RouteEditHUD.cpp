#include "Orvex/Inspector/RouteEditHUD.h"

#include "Orvex/Inspector/RouteRow.h"

using namespace Qt::StringLiterals;

namespace orvex {

QString RouteEditHUD::distanceText(double meters)
{
    return routeLengthText(meters).value_or(u"--"_s);
}

QString RouteEditHUD::modeIcon(MovementMode mode)
{
    return movementModeSymbolName(mode);
}

QString RouteEditHUD::statusText() const
{
    if (isSaving)
        return u"正在儲存路線..."_s;
    if (waypointCount == 0)
        return u"在地圖上點選必經點..."_s;
    return u"已選擇 "_s + QString::number(waypointCount) + u" 個必經點"_s;
}

QString RouteEditHUD::finishTooltip() const
{
    if (isSaving)
        return u"正在儲存路線..."_s;
    return isFinishEnabled() ? u"完成路線建立"_s : u"至少需要 2 個必經點"_s;
}

void RouteEditHUD::beginRename()
{
    editingName = route.name;
    isEditing = true;
}

void RouteEditHUD::commitRename()
{
    const QString trimmed = trimmedOfSpaces(editingName);
    isEditing = false;
    // A blank name is not refused: the route keeps the name it has.
    if (onRename)
        onRename(trimmed.isEmpty() ? route.name : trimmed);
}

void RouteEditHUD::chooseMode(MovementMode mode)
{
    if (isTransportModeDisabled || isSaving)
        return;
    selectedTransportMode = mode;
    if (setSelectedTransportMode)
        setSelectedTransportMode(mode);
}

void RouteEditHUD::setReturnToStart(bool value)
{
    if (isSaving)
        return;
    isReturnToStart = value;
    if (setIsReturnToStart)
        setIsReturnToStart(value);
}

void RouteEditHUD::undo()
{
    if (isUndoEnabled() && onUndo)
        onUndo();
}

void RouteEditHUD::redo()
{
    if (isRedoEnabled() && onRedo)
        onRedo();
}

void RouteEditHUD::finish()
{
    if (isFinishEnabled() && onFinish)
        onFinish();
}

void RouteEditHUD::cancel()
{
    if (onCancel)
        onCancel();
}

} // namespace orvex
