#include "Orvex/App/AppContainer.h"

#include "Orvex/Platform/SystemLog.h"

namespace orvex {

AppContainer::AppContainer(QObject* parent) : QObject(parent)
{
    qCInfo(lcGeneral, "AppContainer ready");
}

AppContainer::~AppContainer() = default;

AppContainer& AppContainer::shared()
{
    static AppContainer* container = new AppContainer();
    return *container;
}

void AppContainer::startLaunchTasks() {}

} // namespace orvex
