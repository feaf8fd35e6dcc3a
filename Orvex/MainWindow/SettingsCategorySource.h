// The cloud service's category tree as the map settings tab needs it. The cloud sharing client provides the real
// source; the composition root adapts it to this interface, so the window does not depend on how it is fetched.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

struct SettingsCloudCategory {
    QString id;
    // The display name in the user's language (the source picks it).
    QString localizedName;
    std::optional<QString> iconSymbolName;
    int sortOrder = 0;
    bool isActive = true;
    // Absent and empty mean the same: a category without children.
    std::optional<QList<SettingsCloudCategory>> children;
};

// A failed load: `offline` when the request never reached the service, `failed` for any answer that could not be
// used (an HTTP status, an undecodable body). An `offline` one's text is the network layer's cause in words, when
// there is one.
class SettingsCategoryError : public OrvexError {
public:
    enum class Kind { offline, failed };
    explicit SettingsCategoryError(Kind kind, QString detail = {}) : OrvexError(std::move(detail)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class SettingsCategorySource {
public:
    virtual ~SettingsCategorySource() = default;
    // The active top-level categories by ascending sort order, children as the service sent them. Without
    // forceRefresh a recent cached tree may answer at once. Throws SettingsCategoryError.
    virtual QCoro::Task<QList<SettingsCloudCategory>> categories(bool forceRefresh) = 0;
};

} // namespace orvex
