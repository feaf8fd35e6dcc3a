// Entry point: one running app per user session, the shared composition root and the main window.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/DataFolderClaim.h"
#include "Orvex/App/EndingRun.h"
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/QtTranslations.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/SingleInstance.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

int main(int argc, char* argv[])
{
    orvex::UnixSignalWatcher::installHandlers();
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
        // A running app that is quitting takes no links: this start then waits for it and runs by itself.
        if (const std::optional<int> exitStatus =
                orvex::EndingRun::handOver(instance, links, &orvex::DataFolderClaim::showNotice))
            return *exitStatus;
        break;
    case orvex::SingleInstance::Role::failed:
        std::fprintf(stderr, "Orvex：無法在 %s 建立單一執行個體的通訊端，這次啟動將單獨執行。\n",
                     qUtf8Printable(instance.socketPath()));
        break;
    case orvex::SingleInstance::Role::primary:
        break;
    }
    // One process per data folder, whatever runtime folder each start sees; held until the process ends.
    orvex::DataFolderClaim dataFolder(orvex::AppPaths::applicationSupportDirectory());
    if (const std::optional<int> exitStatus = dataFolder.claim(instance, links, &orvex::DataFolderClaim::showNotice))
        return *exitStatus;

    // From the moment the quit begins, a later start is told so instead of handing over links nobody would open.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, [&instance] { instance.setEnding(); });

    int status = 0;
    {
        orvex::UnixSignalWatcher signalWatcher;
        orvex::AppContainer& container = orvex::AppContainer::shared();
        orvex::OrvexApp app(container);
        app.endOnSignalsOf(signalWatcher);
        // Already once the quit has its answer: it may still wait for the disk a while.
        QObject::connect(&app, &orvex::OrvexApp::endingChanged, &instance,
                         [&instance](bool ending) { instance.setEnding(ending); });
        QObject::connect(&instance, &orvex::SingleInstance::messagesReceived, &app,
                         [&app](const QStringList& handedOver) { app.handleSecondStart(handedOver); });
        app.links().enqueue(links);
        app.show();
        QTimer::singleShot(0, &container, [&container] { container.startLaunchTasks(); });

        status = application.exec();
        // Background work stops; only what a quit must not cut off (a token refresh, a share upload) is waited for,
        // a few seconds at most, with the windows already gone. A second signal stops the wait.
        orvex::QuitHolds::setQuitting();
        orvex::QuitHolds& holds = orvex::QuitHolds::shared();
        QObject::connect(&signalWatcher, &orvex::UnixSignalWatcher::terminationRequested, &holds,
                         [&holds] { holds.abandon(); });
        if (holds.isHeld()) {
            for (QWidget* window : QApplication::topLevelWidgets())
                window->hide();
            constexpr double kHoldSeconds = 4.0;
            if (!holds.waitForRelease(kHoldSeconds))
                std::fprintf(stderr, "Orvex：結束時不再等待：%s\n",
                             qUtf8Printable(holds.heldWork().join(QStringLiteral(", "))));
        }
        // A keyring prompt the run opened would stay on the screen with nobody to answer it.
        constexpr double kKeyringCallsWait = 2.0;
        if (!orvex::SecretStore::endCalls(kKeyringCallsWait))
            std::fprintf(stderr, "Orvex：結束時鑰匙圈服務沒有回應，它的解鎖詢問可能還留在畫面上\n");
        // What the wait brought (a setting, a share's id written into its route) is saved like the rest, for a
        // moment: a disk that sits on a write has been waited for already, and the files it holds keep what they held.
        // A device that may keep the simulated place is what the next start must tell: its mark is waited for longer
        // than the rest, as the disconnect that raised it did not wait for the disk.
        constexpr auto kPlaceMarksWait = std::chrono::seconds(8);
        if (!container.deviceManager().flushPlaceMarksUntil(std::chrono::steady_clock::now() + kPlaceMarksWait))
            std::fprintf(stderr, "Orvex：結束時未能記下可能仍停在模擬位置的裝置，下次啟動時無從提醒\n");
        constexpr auto kLastWritesWait = std::chrono::seconds(2);
        const auto lastWrites = std::chrono::steady_clock::now() + kLastWritesWait;
        // Whatever it could not write is named with the rest below.
        orvex::UserDefaults::standard().flushUntil(lastWrites);
        const QStringList stillWriting = orvex::SerialFileWriter::flushAll(lastWrites);
        if (!stillWriting.isEmpty())
            std::fprintf(stderr, "Orvex：結束時磁碟仍在寫入，未等它寫完：%s\n",
                         qUtf8Printable(stillWriting.join(QStringLiteral(", "))));
        app.reportUnkeptWorkAtExit();
    }

    // Work on the background pool uses function-local statics and the application object, which go once main
    // returns: it ends first. Long work (an import, a measurement) stops at the quit flag; file saves are short. What
    // still runs after the grace time (a name lookup the resolver holds) is left behind: the process ends without the
    // static destructors it could still be using. Settings and data were written when the event loop ended.
    constexpr double kBackgroundGraceSeconds = 0.6;
    if (!orvex::finishBackgroundWork(kBackgroundGraceSeconds)) {
        std::fprintf(stderr, "Orvex：結束時仍有背景工作在執行，未等它完成即結束。\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // Destroying the application waits for Qt's name-lookup threads, and a resolver that never answers holds them
    // for many seconds. Every file is written by now: past a short while, the process leaves without them.
    std::thread([status] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::fflush(nullptr);
        std::_Exit(status);
    }).detach();
    return status;
}
