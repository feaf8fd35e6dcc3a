#include "Orvex/Inspector/BookmarkRow.h"

#include "Orvex/Map/CountryFlagEmoji.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/RegionNames.h"

using namespace Qt::StringLiterals;

namespace orvex {

QString bookmarkLocationLine(const LocationBookmark& bookmark)
{
    QString country;
    if (bookmark.countryCode) {
        const QString flag = countryFlagEmoji(*bookmark.countryCode).value_or(QString());
        const QString name = regionDisplayName(*bookmark.countryCode).value_or(QString());
        // A flag alone says too little, so a code without a name shows nothing of the country.
        if (!name.isEmpty())
            country = flag.isEmpty() ? name : flag + u' ' + name;
    }
    std::optional<QString> landmark;
    if (bookmark.nearbyPOIName) {
        const QString trimmed = trimmedOfSpaces(*bookmark.nearbyPOIName);
        if (!trimmed.isEmpty())
            landmark = trimmed + u" 附近"_s;
    }
    if (!country.isEmpty() && landmark)
        return country + u"・"_s + *landmark;
    if (!country.isEmpty())
        return country;
    if (landmark)
        return *landmark;
    // Always this form, whatever coordinate format the settings choose.
    return cFormat("%.6f, %.6f", bookmark.coordinate.latitude, bookmark.coordinate.longitude);
}

QString BookmarkRow::symbolName() const
{
    return bookmark.symbolName.value_or(QString::fromLatin1(fallbackSymbolName));
}

QList<BookmarkRowButton> BookmarkRow::actionButtons() const
{
    using Kind = BookmarkRowButton::Kind;
    QList<BookmarkRowButton> buttons;
    if (!showsActionButtons())
        return buttons;
    if (isSelected && !isRoutePlaying)
        buttons.append({Kind::teleport, u"iphone.badge.location"_s, u"瞬移到此標記"_s, RowColor::accent});
    buttons.append({Kind::copy, u"doc.on.doc"_s, u"複製座標"_s, RowColor::accent});
    if (onShare || onEditShare) {
        if (bookmark.isShared)
            buttons.append({Kind::share, u"checkmark.icloud.fill"_s, u"編輯雲端分享"_s, RowColor::accent});
        else
            buttons.append({Kind::share, u"square.and.arrow.up"_s, u"分享地點"_s, RowColor::accent});
    }
    buttons.append({Kind::divider, {}, {}, RowColor::secondary});
    buttons.append({Kind::edit, u"highlighter.badge.ellipsis"_s, u"編輯標記"_s, RowColor::accent});
    buttons.append({Kind::trash, u"trash"_s, u"刪除（按住 Ctrl 直接刪除）"_s, RowColor::red});
    return buttons;
}

std::optional<RowAlert> BookmarkRow::presentedAlert() const
{
    if (showDeleteConfirm)
        return RowAlert{u"確認刪除"_s, u"確定要刪除標記「"_s + bookmark.title + u"」嗎？"_s, u"取消"_s, u"刪除"_s, true};
    if (showTeleportConfirm)
        return RowAlert{u"確認瞬移"_s, u"確定要瞬移到標記「"_s + bookmark.title + u"」嗎？"_s, u"取消"_s, u"瞬移"_s,
                        false};
    return std::nullopt;
}

void BookmarkRow::tap()
{
    if (onTap)
        onTap(bookmark);
}

void BookmarkRow::appear()
{
    // Present but empty counts as looked up: only places never looked up ask again.
    if (!bookmark.countryCode && !bookmark.nearbyPOIName && onAppearResolveDescriptor)
        onAppearResolveDescriptor(bookmark);
}

void BookmarkRow::click(BookmarkRowButton::Kind kind, bool commandHeld)
{
    using Kind = BookmarkRowButton::Kind;
    switch (kind) {
    case Kind::teleport:
        if (isSelected && !isRoutePlaying)
            showTeleportConfirm = true;
        return;
    case Kind::copy:
        if (onCopy)
            onCopy(bookmark);
        return;
    case Kind::share: {
        const Callback& callback = bookmark.isShared ? onEditShare : onShare;
        if (callback)
            callback(bookmark);
        return;
    }
    case Kind::divider:
        return;
    case Kind::edit:
        if (onEditBookmark)
            onEditBookmark(bookmark);
        return;
    case Kind::trash:
        if (commandHeld) {
            if (onDelete)
                onDelete(bookmark);
        } else {
            showDeleteConfirm = true;
        }
        return;
    }
}

void BookmarkRow::answerAlert(bool confirmed)
{
    const bool wasDelete = showDeleteConfirm;
    const bool wasTeleport = showTeleportConfirm;
    showDeleteConfirm = false;
    showTeleportConfirm = false;
    if (!confirmed)
        return;
    if (wasDelete) {
        if (onDelete)
            onDelete(bookmark);
    } else if (wasTeleport) {
        if (onTeleport)
            onTeleport(bookmark);
    }
}

} // namespace orvex
