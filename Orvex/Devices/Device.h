// The one record by which every part of the app knows a target (a simulator, a real iPhone or iPad, an Android
// device or emulator), and the small enumerations that the record and its users share.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <optional>

namespace orvex {

enum class DevicePlatform { iOSSimulator, iOSDevice, android };

QString toRaw(DevicePlatform platform);
// Exact, case-sensitive match of "iOS Simulator", "iOS Device", "Android"; nullopt for anything else.
std::optional<DevicePlatform> devicePlatformFromRaw(const QString& raw);
// All cases, in declaration order.
QList<DevicePlatform> allDevicePlatforms();

enum class DeviceTransport { usb, wifi, simulator };

QString toRaw(DeviceTransport transport);
std::optional<DeviceTransport> deviceTransportFromRaw(const QString& raw);
// The case name ("usb", "wifi", "simulator"), which some user texts show instead of the raw value.
QString caseName(DeviceTransport transport);

inline size_t qHash(DeviceTransport transport, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(transport), seed);
}
inline size_t qHash(DevicePlatform platform, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(platform), seed);
}

// Where a device stands in its connection life; `error` carries the user message.
class DeviceConnectionState {
public:
    enum class Case { error, disconnected, connecting, connected, simulating, disconnecting };

    DeviceConnectionState() = default;
    static DeviceConnectionState error(QString text) { return DeviceConnectionState(Case::error, std::move(text)); }
    static DeviceConnectionState disconnected() { return DeviceConnectionState(Case::disconnected); }
    static DeviceConnectionState connecting() { return DeviceConnectionState(Case::connecting); }
    static DeviceConnectionState connected() { return DeviceConnectionState(Case::connected); }
    static DeviceConnectionState simulating() { return DeviceConnectionState(Case::simulating); }
    static DeviceConnectionState disconnecting() { return DeviceConnectionState(Case::disconnecting); }

    Case stateCase() const { return m_case; }
    // The text of `error`; empty for every other case.
    const QString& errorText() const { return m_errorText; }
    bool isError() const { return m_case == Case::error; }
    // Connected in the sense of the fan-out, the reachability loop and rescans: connected or simulating.
    bool isConnected() const { return m_case == Case::connected || m_case == Case::simulating; }

    bool operator==(const DeviceConnectionState&) const = default;

private:
    explicit DeviceConnectionState(Case c, QString text = {}) : m_case(c), m_errorText(std::move(text)) {}

    Case m_case = Case::disconnected;
    QString m_errorText;
};

// The step a connection in progress has reached, as the platform reports it.
enum class ConnectionStage {
    bootingDevice,
    discovering,
    pairing,
    tunneling,
    probingServices,
    upgradingHelper,
    openingChannel,
    connected,
};

// The label the device row and the status bar show for a stage.
QString label(ConnectionStage stage);

// `requiresIOS182`: the device has its Wi-Fi record, but its iOS (below 18.2) offers over Wi-Fi only a tunnel this
// system cannot carry.
enum class WiFiPairStatus { notApplicable, ready, needsRepair, needsUSB, requiresIOS182 };

// The actions of a device row's context menu.
// forgetPlaceMark: the user has dealt with a device that may keep the simulated place; its mark goes.
enum class DeviceContextAction { connect, disconnect, copyUDID, showDetails, repairWiFiPairing, openLogcat, forgetPlaceMark };

// The menu label of an action; copyUDID reads differently for Android devices.
QString label(DeviceContextAction action, DevicePlatform platform);

struct Device {
    // Simulator UDID, iOS UDID or adb serial (for an Android virtual device, the identifier its scan gives it).
    QString id;
    QString name;
    DevicePlatform platform = DevicePlatform::iOSSimulator;
    QString osVersion;
    DeviceConnectionState connectionState;
    std::optional<ConnectionStage> connectionStage;
    std::optional<CodableCoordinate> lastSimulatedCoordinate;
    DeviceTransport transport = DeviceTransport::simulator;
    QSet<DeviceTransport> availableTransports;
    WiFiPairStatus wifiPairStatus = WiFiPairStatus::notApplicable;
    bool isLaunched = false;
    std::optional<QString> runtimeSerial;
    // The user's disconnect could not take the simulated place back off the device: it may still report it until it
    // is connected again (and given a place, or disconnected with a clear that goes out).
    bool mayKeepSimulatedPlace = false;

    // All thirteen fields; a device's identity in the list is `id` alone.
    bool operator==(const Device&) const = default;
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::Device)
