#include "Orvex/Inspector/BookmarkEditHUD.h"

#include "Orvex/Platform/CLocale.h"

using namespace Qt::StringLiterals;

namespace orvex {

QString BookmarkEditHUD::coordinateText() const
{
    if (!coordinate)
        return u"請在地圖上點擊指定座標"_s;
    return cFormat("%.6f, %.6f", coordinate->latitude, coordinate->longitude);
}

QString BookmarkEditHUD::finishTooltip() const
{
    return isFinishEnabled() ? u"完成"_s : u"尚未指定座標"_s;
}

void BookmarkEditHUD::typeTitle(const QString& text)
{
    title = text;
    if (setTitle)
        setTitle(text);
}

void BookmarkEditHUD::commitTitle()
{
    if (onTitleCommitted)
        onTitleCommitted(title);
    // The coordinate read now, not the one the panel was built with: a point chosen meanwhile counts.
    if (coordinate && onFinish)
        onFinish();
}

void BookmarkEditHUD::finish()
{
    if (!isFinishEnabled())
        return;
    if (onTitleCommitted)
        onTitleCommitted(title);
    if (onFinish)
        onFinish();
}

void BookmarkEditHUD::cancel()
{
    if (onCancel)
        onCancel();
}

} // namespace orvex
