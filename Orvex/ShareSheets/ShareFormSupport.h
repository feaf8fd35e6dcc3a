// What the place and route share forms have in common: how their texts are trimmed, where a cover address points,
// which category needs a subcategory, and the fetch of an already published cover for the preview.
#pragma once

#include "Orvex/Sharing/SharedCategory.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace orvex {

class HttpSession;

namespace shareform {

// Spaces and tabs only: a title ending in a line break keeps it.
QString trimSpacesAndTabs(const QString& text);
// Spaces, tabs and line breaks.
QString trimSpacesTabsAndLineBreaks(const QString& text);

// A text with a scheme is used as it is; anything else is a reference under the web base address.
std::optional<QUrl> resolveCoverURL(const QString& trimmedText);
std::optional<QUrl> resolveCoverURL(const QString& trimmedText, const QUrl& webBase);

// The first top-level category with exactly this id decides; an unknown id (or no tree yet) needs one.
bool requiresSubcategory(const QList<SharedCategory>& categories, const QString& categoryId);
bool containsTopLevel(const QList<SharedCategory>& categories, const QString& categoryId);

// The stored cover for the preview: a plain GET without the sign-in. None when the bytes are no image; a transport
// failure is only logged, since the preview is a courtesy and never blocks the form.
QCoro::Task<std::optional<QImage>> downloadCoverPreview(HttpSession& session, QUrl url);

// The localized description of an unexpected error, for the "未知錯誤：" family of messages.
QString describe(const std::exception& error);

} // namespace shareform
} // namespace orvex
