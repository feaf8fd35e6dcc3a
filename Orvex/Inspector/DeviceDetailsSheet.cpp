#include "Orvex/Inspector/DeviceDetailsSheet.h"

#include "Orvex/Inspector/DeviceRow.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/Pasteboard.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvex {

QString DeviceDetailsSheet::symbolName() const
{
    return deviceSymbolName(device.platform);
}

QList<DeviceDetailSection> DeviceDetailsSheet::sections() const
{
    QList<DeviceDetailSection> sections;
    sections.append({u"基本資訊"_s,
                     {
                         {u"名稱"_s, device.name},
                         {u"平台"_s, toRaw(device.platform)},
                         {u"系統版本"_s, device.osVersion},
                         {u"啟動狀態"_s, device.isLaunched ? u"已啟動"_s : u"未啟動"_s},
                         {u"目前狀態"_s, deviceStateText(device.connectionState)},
                     }});

    DeviceDetailRow identifier{deviceIdentifierLabel(device.platform), device.id};
    identifier.isMonospaced = true;
    identifier.hasCopyButton = true;
    sections.append({u"識別碼"_s, {identifier}});

    DeviceDetailSection transports{u"傳輸方式"_s, {{u"目前"_s, toRaw(device.transport)}}};
    if (!device.availableTransports.isEmpty()) {
        QStringList available;
        for (DeviceTransport transport : {DeviceTransport::usb, DeviceTransport::wifi, DeviceTransport::simulator}) {
            if (device.availableTransports.contains(transport))
                available.append(toRaw(transport));
        }
        transports.rows.append({u"可用"_s, available.join(u" / "_s)});
    }
    sections.append(transports);

    if (device.connectionState.stateCase() == DeviceConnectionState::Case::simulating
        && device.lastSimulatedCoordinate) {
        DeviceDetailRow latitude{u"緯度"_s, formatFixed(device.lastSimulatedCoordinate->latitude, 6)};
        DeviceDetailRow longitude{u"經度"_s, formatFixed(device.lastSimulatedCoordinate->longitude, 6)};
        latitude.hasMonospacedDigits = longitude.hasMonospacedDigits = true;
        sections.append({u"最後模擬座標"_s, {latitude, longitude}});
    }
    return sections;
}

void DeviceDetailsSheet::copyIdentifier() const
{
    Pasteboard::setPlainText(device.id);
}

void DeviceDetailsSheet::close() const
{
    if (onClose)
        onClose();
}

} // namespace orvex
