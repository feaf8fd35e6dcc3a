// The warning that this build talks to a development or staging server: the capsule's text and colour, its
// tool tip and popover texts, and nothing at all for production.
#pragma once

#include "Orvex/Account/AuthEndpoints.h"

#include <QColor>
#include <QObject>
#include <QString>

namespace orvex {

class EnvironmentBadgeModel : public QObject {
    Q_OBJECT
public:
    EnvironmentBadgeModel(AuthEndpoints::Environment environment, QString baseURLDescription,
                          QObject* parent = nullptr);

    AuthEndpoints::Environment environment() const { return m_environment; }
    const QString& baseURLDescription() const { return m_baseURLDescription; }

    // Production shows no badge.
    bool isVisible() const;
    // "DEV" or "STAGING"; empty for production.
    QString badgeText() const;
    QColor badgeColor() const;
    QString toolTip() const;
    static QString popoverTitle();
    QString popoverSentence() const;

    bool showPopover() const { return m_showPopover; }
    void setShowPopover(bool show);
    void togglePopover() { setShowPopover(!m_showPopover); }

Q_SIGNALS:
    void showPopoverChanged();

private:
    AuthEndpoints::Environment m_environment;
    QString m_baseURLDescription;
    bool m_showPopover = false;
};

} // namespace orvex
