// The emulated iPhone on its own, for trying the real app against it by hand: prints the path of its usbmuxd
// socket, then serves until killed. A file named "drop" in FOLDER makes the phone end its USB tunnels; "unplug"
// detaches it from usbmuxd and "plug" attaches it again. "silent" makes the location instrument stop answering
// positions; "slow-channel" holding a number of milliseconds makes it that slow to open each new channel ("answer"
// undoes both). Every position and every clear the phone receives is printed with the seconds since the start.
// --no-lockdown-pairing: lockdown refuses its remote-pairing service, as devices without it do.
// --phones N: N phones on the one usbmuxd, as N cables into one computer; phone K (from 2 on) takes its switches
// from the same file names ending in "-K" ("silent-2"), and every line it prints starts with "phone K".
//   emulated-iphone FOLDER [--no-lockdown-pairing] [--phones N]
// The app finds usbmuxd at /var/run/usbmuxd: start both in one private mount namespace (unshare -m) with a tmpfs
// on /run and a link from /run/usbmuxd to the printed path, and give both the same XDG_DATA_HOME, where the phone
// stores the host pair record it trusts.
#include "tests/support/emulator/EmulatediPhone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace orvex::test;

namespace {

struct Watched {
    std::unique_ptr<EmulatediPhone> phone;
    QString suffix; // of its switch files
    QByteArray prefix; // of its printed lines
    qsizetype seen = 0;
    int clears = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: emulated-iphone FOLDER [--no-lockdown-pairing] [--phones N]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool refusePairing = false;
    int count = 1;
    for (int i = 2; i < argc; ++i) {
        if (qstrcmp(argv[i], "--no-lockdown-pairing") == 0)
            refusePairing = true;
        else if (qstrcmp(argv[i], "--phones") == 0 && i + 1 < argc)
            count = std::clamp(QByteArray(argv[++i]).toInt(), 1, 9);
    }
    // Shared by the phones when there are several; the first phone's own otherwise, as before.
    std::unique_ptr<FakeUsbmuxd> usbmuxd = count > 1 ? std::make_unique<FakeUsbmuxd>() : nullptr;
    std::vector<Watched> phones;
    for (int k = 1; k <= count; ++k) {
        EmulatediPhone::Options options;
        options.privateAppData = false; // the host pair record goes where the app started beside it reads it
        options.usbmuxd = usbmuxd.get();
        if (k > 1) {
            options.deviceID = quint32(6 + k);
            options.udid = QStringLiteral("00008110-000B3333444400%1E").arg(k, 2, 10, QLatin1Char('0'));
            options.deviceName = QStringLiteral("測試 iPhone %1").arg(k);
            options.serverAddress = QStringLiteral("fd00::%1").arg(10 + k);
        }
        QString whyNot;
        std::unique_ptr<EmulatediPhone> phone = EmulatediPhone::start(options, &whyNot);
        if (!phone) {
            std::fprintf(stderr, "%s\n", qPrintable(whyNot));
            return 1;
        }
        if (refusePairing)
            phone->setLockdownPairingRefused(true);
        Watched watched;
        watched.phone = std::move(phone);
        if (k > 1) {
            watched.suffix = QStringLiteral("-%1").arg(k);
            watched.prefix = QByteArray("phone ") + QByteArray::number(k) + ' ';
        }
        phones.push_back(std::move(watched));
    }
    std::printf("%s\n", qPrintable(phones.front().phone->usbmuxdSocketPath()));
    std::fflush(stdout);

    QElapsedTimer sinceStart;
    sinceStart.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const double now = double(sinceStart.elapsed()) / 1000.0;
        for (Watched& each : phones) {
            EmulatediPhone& phone = *each.phone;
            const char* prefix = each.prefix.constData();
            const auto file = [&](const char* name) { return folder.filePath(QLatin1String(name) + each.suffix); };
            if (QFile::remove(file("drop"))) {
                std::printf("%sdropping the tunnel\n", prefix);
                phone.dropTunnel();
            }
            if (QFile::remove(file("unplug"))) {
                std::printf("%sunplugging\n", prefix);
                phone.unplug();
            }
            if (QFile::remove(file("plug"))) {
                std::printf("%splugging in\n", prefix);
                phone.plugIn();
            }
            if (QFile::remove(file("silent"))) {
                std::printf("%sleaving positions unanswered\n", prefix);
                phone.setLocationReply(EmulatediPhone::LocationReply::silent);
            }
            QFile slow(file("slow-channel"));
            if (slow.open(QIODevice::ReadOnly)) {
                phone.instruments().channelReplyDelayMs = slow.readAll().trimmed().toInt();
                slow.remove();
                std::printf("%sopening channels after %d ms\n", prefix, phone.instruments().channelReplyDelayMs);
            }
            if (QFile::remove(file("answer"))) {
                std::printf("%sanswering again\n", prefix);
                phone.setLocationReply(EmulatediPhone::LocationReply::empty);
                phone.instruments().channelReplyDelayMs = 0;
            }
            for (; each.clears < phone.clears(); ++each.clears)
                std::printf("%sclear at %.3f\n", prefix, now);
            const auto positions = phone.positions();
            for (; each.seen < positions.size(); ++each.seen)
                std::printf("%sposition %.6f %.6f at %.3f\n", prefix, positions[each.seen].latitude,
                            positions[each.seen].longitude, now);
        }
        std::fflush(stdout);
    });
    watch.start(20);
    const int status = app.exec();
    // The last phone started leaves its namespace first, and the phones go before the usbmuxd they share.
    while (!phones.empty())
        phones.pop_back();
    return status;
}
