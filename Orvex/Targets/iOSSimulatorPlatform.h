// The platform of simulated iPhones and iPads run by the iOS Simulator: lists, boots and probes them through
// `xcrun simctl` and moves them with the Simulator's location notification. Holds no state between calls.
#pragma once

#include "Orvex/Devices/Platform.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Targets/SimulatorLocationSender.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvex {

class iOSSimulatorPlatform : public Platform {
public:
    struct Settings {
        QString xcrunPath = QStringLiteral("/usr/bin/xcrun");
        QString xcodeSelectPath = QStringLiteral("/usr/bin/xcode-select");
        // "/usr/bin/open" opens the Simulator application where it exists; on Linux that path is another program,
        // so the step is left out unless a path is given.
#ifdef Q_OS_MACOS
        std::optional<QString> openPath = QStringLiteral("/usr/bin/open");
#else
        std::optional<QString> openPath;
#endif
        double listTimeout = 30;
        double toolsCheckTimeout = 5;
        double bootTimeout = 60;
        double openTimeout = 5;
        double bootStatusTimeout = 90;
        double springBoardProbeTimeout = 5;
        // The SpringBoard wait: its budget, the pause between probes and the extra pause once it runs.
        double springBoardBudget = 30.0;
        double springBoardPollPause = 1.0;
        double springBoardSettlePause = 1.5;
    };

    // One simulator of the listing, as read by the tolerant reader.
    struct SimctlDevice {
        QString udid;
        QString name;
        QString state;
        bool isAvailable = false;
    };
    struct SimctlRuntime {
        QString identifier;
        QList<SimctlDevice> devices;
        // Entries of the runtime's array that were left out because a field was missing or of the wrong type.
        int skipped = 0;
    };

    iOSSimulatorPlatform(std::shared_ptr<SimulatorLocationSender> locationSender, Settings settings,
                         Clock& clock = Clock::system());
    // The standard tool paths and time-outs.
    explicit iOSSimulatorPlatform(std::shared_ptr<SimulatorLocationSender> locationSender);

    DevicePlatform platformType() const override { return DevicePlatform::iOSSimulator; }
    const Settings& settings() const { return m_settings; }
    SimulatorLocationSender& locationSender() { return *m_locationSender; }

    // The available iPhone and iPad simulators of the iOS runtimes, sorted by name. Throws
    // PlatformError toolchainUnavailable when the Xcode tools are missing, and the runner's or the reader's errors.
    QCoro::Task<QList<Device>> discoverDevices();
    QCoro::Task<bool> checkToolsAvailable();
    QList<Device> parseDeviceList(const QString& listing) const;
    // "com.apple.CoreSimulator.SimRuntime.iOS-17-5" -> "iOS 17.5".
    static QString simulatorOSVersion(const QString& runtimeIdentifier);
    // The listing's runtimes in the order the JSON object gives them; throws JSONDecodingError when the text is not
    // a JSON object with a "devices" object. A malformed simulator entry is skipped, never fatal.
    static QList<SimctlRuntime> readListing(const QString& listing);

    // Boots the simulator unless it runs, then waits for boot completion and for SpringBoard. Always none.
    QCoro::Task<std::optional<QString>> bootSimulator(Device device);

    QCoro::Task<LaunchState> probeLaunchState(Device device) override;
    QCoro::Task<std::optional<QString>> bootDevice(Device device) override;
    QCoro::Task<> connect(Device device) override;
    QCoro::Task<> disconnect(Device device) override;
    QCoro::Task<bool> isConnected(Device device) override;
    QCoro::Task<> setLocation(Device device, double latitude, double longitude) override;

private:
    QCoro::Task<QString> runListing();
    QStringList listArguments() const;

    std::shared_ptr<SimulatorLocationSender> m_locationSender;
    Settings m_settings;
    Clock& m_clock;
};

} // namespace orvex
