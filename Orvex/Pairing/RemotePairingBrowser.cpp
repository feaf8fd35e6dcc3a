#include "Orvex/Pairing/RemotePairingBrowser.h"

#include "Orvex/Platform/SystemLog.h"

namespace orvex {

namespace {
QCoro::Task<RemotePairingBrowser::Result> findDeviceNow(QString interfaceName, std::optional<QString> wantedHostName)
{
    const QString type = QString::fromLatin1(RemotePairingBrowser::serviceType);
    const QString target =
        wantedHostName ? QStringLiteral("for hostname=") + *wantedHostName : QStringLiteral("(any device)");
    qCInfo(lcDevice).noquote() << QStringLiteral("開始在介面 %1 上搜尋 %2 %3").arg(interfaceName, type, target);
    RemotePairingBrowser::Result result = co_await DNSSDCLIBrowser::findService(type, interfaceName, wantedHostName);
    qCInfo(lcDevice).noquote() << QStringLiteral("[dns-sd] 成功：%1:%2").arg(result.host).arg(result.port);
    co_return result;
}
} // namespace

QCoro::Task<RemotePairingBrowser::Result> RemotePairingBrowser::findDevice(QString interfaceName,
                                                                           std::optional<QString> wantedHostName)
{
    auto operation = [interfaceName, wantedHostName] { return findDeviceNow(interfaceName, wantedHostName); };
    co_return co_await m_serial.run(operation);
}

} // namespace orvex
