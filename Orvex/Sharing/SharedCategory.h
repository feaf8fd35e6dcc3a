// The web service's two-level category tree that shared places and routes are filed under, the reply that carries
// it, and the choice of a category's display name for the user's language.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvex {

struct SharedCategory {
    // Deeper trees than this are refused: the service sends two levels, and reading is recursive.
    static constexpr int kMaxDepth = 16;

    QString id;
    std::optional<QString> parentId;
    QString slug;
    // Display names by language tag ("zh-Hant", "en").
    QMap<QString, QString> name;
    std::optional<QString> iconSymbolName;
    qint64 sortOrder = 0;
    bool isActive = false;
    std::optional<QList<SharedCategory>> children;

    // Written out: the tree's own list of children defeats the library's check for a comparable element type.
    bool operator==(const SharedCategory& other) const;

    // The name in the window's language (Traditional Chinese), whatever the desktop's locale.
    QString localizedName() const;
    // The name for `language`: its candidate keys in order, then any non-empty name, then the slug.
    QString localizedName(const QString& language) const;
};

struct SharedCategoriesResponse {
    QList<SharedCategory> categories;
    std::optional<QString> version;
    bool operator==(const SharedCategoriesResponse& other) const;
};

// The keys to try for a language tag, most specific first, ending with "en", without repeats.
QStringList preferredCategoryLanguages(const QString& language);

// Throw JsonDecodeError for a missing member, a wrong type or a tree deeper than SharedCategory::kMaxDepth.
SharedCategory sharedCategoryFromJson(const QJsonObject& object);
SharedCategoriesResponse sharedCategoriesResponseFromJson(const QJsonObject& object);
QJsonObject toJson(const SharedCategory& category);
QJsonObject toJson(const SharedCategoriesResponse& response);

} // namespace orvex
