// Entry point: the Qt application, the shared composition root and the main window.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrand.com"));
    QApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    application.setProperty("buildVersion", QStringLiteral(ORVEX_BUILD_NUMBER));

    orvex::UnixSignalWatcher signalWatcher;
    orvex::AppContainer& container = orvex::AppContainer::shared();
    orvex::OrvexApp app(container);
    app.show();
    QTimer::singleShot(0, &container, [&container] { container.startLaunchTasks(); });

    const int status = application.exec();
    orvex::UserDefaults::standard().flush();
    return status;
}
