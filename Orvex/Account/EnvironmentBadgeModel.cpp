#include "Orvex/Account/EnvironmentBadgeModel.h"

#include "Orvex/Account/AccountViewStyle.h"

using namespace Qt::StringLiterals;

namespace orvex {

EnvironmentBadgeModel::EnvironmentBadgeModel(AuthEndpoints::Environment environment, QString baseURLDescription,
                                             QObject* parent)
    : QObject(parent), m_environment(environment), m_baseURLDescription(std::move(baseURLDescription))
{
}

bool EnvironmentBadgeModel::isVisible() const
{
    return m_environment != AuthEndpoints::Environment::prod;
}

QString EnvironmentBadgeModel::badgeText() const
{
    switch (m_environment) {
    case AuthEndpoints::Environment::dev:
        return u"DEV"_s;
    case AuthEndpoints::Environment::staging:
        return u"STAGING"_s;
    case AuthEndpoints::Environment::prod:
        break;
    }
    return {};
}

QColor EnvironmentBadgeModel::badgeColor() const
{
    switch (m_environment) {
    case AuthEndpoints::Environment::dev:
        return AccountViewStyle::systemBlue();
    case AuthEndpoints::Environment::staging:
        return AccountViewStyle::systemOrange();
    case AuthEndpoints::Environment::prod:
        break;
    }
    return {};
}

QString EnvironmentBadgeModel::toolTip() const
{
    return isVisible() ? u"目前連到 "_s + badgeText() + u" 環境"_s : QString();
}

QString EnvironmentBadgeModel::popoverTitle()
{
    return u"非正式環境"_s;
}

QString EnvironmentBadgeModel::popoverSentence() const
{
    return isVisible() ? u"這個版本連到 "_s + badgeText() + u" 環境，不是正式服務。"_s : QString();
}

void EnvironmentBadgeModel::setShowPopover(bool show)
{
    show = show && isVisible();
    if (m_showPopover == show)
        return;
    m_showPopover = show;
    Q_EMIT showPopoverChanged();
}

} // namespace orvex
