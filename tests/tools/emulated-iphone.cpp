// The emulated iPhone on its own, for trying the real app against it by hand: prints the path of its usbmuxd
// socket, then serves until killed. A file named "drop" in FOLDER makes the phone end its USB tunnels; "unplug"
// detaches it from usbmuxd and "plug" attaches it again. "silent" makes the location instrument stop answering
// positions; "slow-channel" holding a number of milliseconds makes it that slow to open each new channel ("answer"
// undoes both). Every position and every clear the phone receives is printed.
// --no-lockdown-pairing: lockdown refuses its remote-pairing service, as devices without it do.
//   emulated-iphone FOLDER [--no-lockdown-pairing]
// The app finds usbmuxd at /var/run/usbmuxd: start both in one private mount namespace (unshare -m) with a tmpfs
// on /run and a link from /run/usbmuxd to the printed path, and give both the same XDG_DATA_HOME, where the phone
// stores the host pair record it trusts.
#include "tests/support/emulator/EmulatediPhone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace orvex::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: emulated-iphone FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    EmulatediPhone::Options options;
    options.privateAppData = false; // the host pair record goes where the app started beside it reads it
    QString whyNot;
    std::unique_ptr<EmulatediPhone> phone = EmulatediPhone::start(options, &whyNot);
    if (!phone) {
        std::fprintf(stderr, "%s\n", qPrintable(whyNot));
        return 1;
    }
    if (argc > 2 && qstrcmp(argv[2], "--no-lockdown-pairing") == 0)
        phone->setLockdownPairingRefused(true);
    std::printf("%s\n", qPrintable(phone->usbmuxdSocketPath()));
    std::fflush(stdout);

    qsizetype seen = 0;
    int clears = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QFile::remove(folder.filePath(QStringLiteral("drop")))) {
            std::printf("dropping the tunnel\n");
            phone->dropTunnel();
        }
        if (QFile::remove(folder.filePath(QStringLiteral("unplug")))) {
            std::printf("unplugging\n");
            phone->unplug();
        }
        if (QFile::remove(folder.filePath(QStringLiteral("plug")))) {
            std::printf("plugging in\n");
            phone->plugIn();
        }
        if (QFile::remove(folder.filePath(QStringLiteral("silent")))) {
            std::printf("leaving positions unanswered\n");
            phone->setLocationReply(EmulatediPhone::LocationReply::silent);
        }
        QFile slow(folder.filePath(QStringLiteral("slow-channel")));
        if (slow.open(QIODevice::ReadOnly)) {
            phone->instruments().channelReplyDelayMs = slow.readAll().trimmed().toInt();
            slow.remove();
            std::printf("opening channels after %d ms\n", phone->instruments().channelReplyDelayMs);
        }
        if (QFile::remove(folder.filePath(QStringLiteral("answer")))) {
            std::printf("answering again\n");
            phone->setLocationReply(EmulatediPhone::LocationReply::empty);
            phone->instruments().channelReplyDelayMs = 0;
        }
        for (; clears < phone->clears(); ++clears)
            std::printf("clear\n");
        const auto positions = phone->positions();
        for (; seen < positions.size(); ++seen)
            std::printf("position %.6f %.6f\n", positions[seen].latitude, positions[seen].longitude);
        std::fflush(stdout);
    });
    watch.start(50);
    return app.exec();
}
