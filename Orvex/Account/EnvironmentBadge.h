// The coloured capsule over the window's top-leading corner when the build talks to a development or staging
// server, with a popover naming the server; nothing at all for production. Draws EnvironmentBadgeModel.
#pragma once

#include "Orvex/Account/AccountPopover.h"
#include "Orvex/Account/EnvironmentBadgeModel.h"

#include <QAbstractButton>
#include <QPointer>

namespace orvex {

class EnvironmentBadge : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 280;

    EnvironmentBadge(AuthEndpoints::Environment environment, QString baseURLDescription, QWidget* parent = nullptr);

    EnvironmentBadgeModel& model() const { return *m_model; }
    AccountPopover* popover() const { return m_popover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void openPopover();
    QFont badgeFont() const;

    EnvironmentBadgeModel* m_model;
    QPointer<AccountPopover> m_popover;
};

} // namespace orvex
