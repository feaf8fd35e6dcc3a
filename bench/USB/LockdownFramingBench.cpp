// The cost of the USB link's wire formats per message: usbmuxd requests and lockdown messages, encoded and parsed
// as every device conversation does for each request.
#include "Orvex/USB/LockdownIO.h"
#include "Orvex/USB/UsbmuxdProtocol.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

PlistDictionary startServiceReply()
{
    PlistDictionary reply;
    reply.insert(QStringLiteral("Request"), QStringLiteral("StartService"));
    reply.insert(QStringLiteral("Service"), QStringLiteral("com.apple.internal.devicecompute.CoreDeviceProxy"));
    reply.insert(QStringLiteral("Port"), qint64(50123));
    reply.insert(QStringLiteral("EnableServiceSSL"), true);
    return reply;
}

void BM_UsbmuxdConnectRequest(benchmark::State& state)
{
    PlistDictionary request;
    request.insert(QStringLiteral("MessageType"), QStringLiteral("Connect"));
    request.insert(QStringLiteral("DeviceID"), qint64(7));
    request.insert(QStringLiteral("PortNumber"), qint64(UsbmuxdProtocol::portInNetworkOrder(62078)));
    quint32 tag = 1;
    for (auto _ : state) {
        const QByteArray message = UsbmuxdProtocol::encodeMessage(request, tag++);
        const auto header = UsbmuxdProtocol::decodeHeader(message);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_UsbmuxdConnectRequest);

void BM_LockdownMessageRoundTrip(benchmark::State& state)
{
    const PlistDictionary reply = startServiceReply();
    for (auto _ : state) {
        const QByteArray framed = encodeLockdownMessage(reply);
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(framed.constData()));
        const PlistValue parsed = PlistValue::fromAny(framed.mid(4, length));
        benchmark::DoNotOptimize(parsed["Port"].toInteger());
    }
}
BENCHMARK(BM_LockdownMessageRoundTrip);

} // namespace
