// Entry point: one running app per user session, the shared composition root and the main window.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/DataFolderClaim.h"
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/QtTranslations.h"
#include "Orvex/Platform/SingleInstance.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrand.com"));
    QApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    // Matches the installed .desktop file, so the desktop groups the window under the app's entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrand.Orvex"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvex.svg")));
    application.setProperty("buildVersion", QStringLiteral(ORVEX_BUILD_NUMBER));
    orvex::QtTranslations::install(application);

    // A second start (a link opened from the browser, a click on the launcher) hands its links to the running app
    // and leaves before building anything.
    const QStringList links = orvex::LinkDelivery::linksInArguments(QApplication::arguments().mid(1));
    orvex::SingleInstance instance(QStringLiteral("com.kestrand.Orvex"));
    switch (instance.claim()) {
    case orvex::SingleInstance::Role::secondary:
        if (instance.sendToPrimary(links))
            return 0;
        std::fprintf(stderr, "Orvex is already running but did not answer.\n");
        return 1;
    case orvex::SingleInstance::Role::failed:
        std::fprintf(stderr, "Orvex: no single-instance socket at %s; running on alone.\n",
                     qUtf8Printable(instance.socketPath()));
        break;
    case orvex::SingleInstance::Role::primary:
        break;
    }
    // One process per data folder, whatever runtime folder each start sees; held until the process ends.
    orvex::DataFolderClaim dataFolder(orvex::AppPaths::applicationSupportDirectory());
    if (const std::optional<int> exitStatus = dataFolder.claim(instance, links, &orvex::DataFolderClaim::showNotice))
        return *exitStatus;

    int status = 0;
    {
        orvex::UnixSignalWatcher signalWatcher;
        orvex::AppContainer& container = orvex::AppContainer::shared();
        orvex::OrvexApp app(container);
        QObject::connect(&instance, &orvex::SingleInstance::messagesReceived, &app,
                         [&app](const QStringList& handedOver) { app.handleSecondStart(handedOver); });
        app.links().enqueue(links);
        app.show();
        QTimer::singleShot(0, &container, [&container] { container.startLaunchTasks(); });

        status = application.exec();
        orvex::UserDefaults::standard().flush();
    }

    // Work on the background pool (the symbol index of a start quit at once, a lookup) uses function-local statics
    // and the application object, which go once main returns: it ends first. What still runs after the grace time
    // (a name lookup the resolver holds) is left behind: the process ends without the static destructors it could
    // still be using. Settings and data were written when the event loop ended.
    constexpr double kBackgroundGraceSeconds = 5.0;
    if (!orvex::finishBackgroundWork(kBackgroundGraceSeconds)) {
        std::fprintf(stderr, "Orvex: background work still running at quit; leaving without waiting for it.\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
