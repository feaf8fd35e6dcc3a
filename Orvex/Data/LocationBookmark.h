// A saved place: a coordinate with the user's title and note, lookup facts, dates, the favourite mark and
// the state of its publication to the sharing service.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <functional>
#include <optional>

namespace orvex {

struct LocationBookmark {
    QString id;
    QString title;
    CodableCoordinate coordinate;
    std::optional<QString> symbolName;     // system symbol drawn for the place
    std::optional<QString> countryCode;    // from the place lookup
    std::optional<QString> nearbyPOIName;  // from the place lookup
    QString description;                   // the user's note; empty when there is none
    bool isFavorite = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> coverImageUrl;
    bool isShared = false;
    std::optional<QString> cloudId;

    bool operator==(const LocationBookmark&) const = default;
};

// Writes "title" and "description" always and the optional texts only when present; throws
// JSONEncodingError for a non-finite coordinate or an invalid date.
QJsonObject toJson(const LocationBookmark& bookmark);

// Reads the older "name" and "note" keys when "title" and "description" are missing; a missing date takes
// `now()` at the moment it is read (the system clock when none is given). Throws JSONDecodingError.
LocationBookmark locationBookmarkFromJson(const QJsonValue& value,
                                          const std::function<QDateTime()>& now = {});

} // namespace orvex

Q_DECLARE_METATYPE(orvex::LocationBookmark)
