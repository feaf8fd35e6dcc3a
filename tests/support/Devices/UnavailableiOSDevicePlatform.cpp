#include "tests/support/Devices/UnavailableiOSDevicePlatform.h"

#include "Orvex/Devices/PlatformError.h"

namespace orvex {

QString UnavailableiOSDevicePlatform::unavailableText()
{
    return QStringLiteral("此版本尚未支援 iPhone／iPad 實體設備連線");
}

QCoro::Task<> UnavailableiOSDevicePlatform::connect(Device device)
{
    Q_UNUSED(device);
    throw PlatformError::connectionFailed(unavailableText());
    co_return;
}

QCoro::Task<> UnavailableiOSDevicePlatform::disconnect(Device device)
{
    Q_UNUSED(device);
    co_return;
}

QCoro::Task<bool> UnavailableiOSDevicePlatform::isConnected(Device device)
{
    Q_UNUSED(device);
    co_return false;
}

QCoro::Task<> UnavailableiOSDevicePlatform::setLocation(Device device, double latitude, double longitude)
{
    Q_UNUSED(device);
    Q_UNUSED(latitude);
    Q_UNUSED(longitude);
    throw PlatformError::connectionFailed(unavailableText());
    co_return;
}

QCoro::Task<QList<Device>> UnavailableiOSDevicePlatform::discoverDevices()
{
    co_return QList<Device>{};
}

QCoro::Task<> UnavailableiOSDevicePlatform::learnWiFiHostname(QString udid, QString name, QString osVersion)
{
    Q_UNUSED(udid);
    Q_UNUSED(name);
    Q_UNUSED(osVersion);
    co_return;
}

QCoro::Task<> UnavailableiOSDevicePlatform::repairWiFiPairing(Device device)
{
    Q_UNUSED(device);
    throw PlatformError::connectionFailed(unavailableText());
    co_return;
}

} // namespace orvex
