// Reading the device's peer info into identity and service ports.
#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"
#include "Orvex/Platform/SystemLog.h"

#include <gtest/gtest.h>

using namespace orvex;
using Result = RemoteServiceDiscovery::DiscoveryResult;

namespace {
XPCValue dict(XPCDictionary d)
{
    return XPCValue(std::move(d));
}
} // namespace

TEST(RemoteServiceDiscovery, IdentityLookupOrder)
{
    struct Case {
        const char* name;
        XPCDictionary info;
        QString udid;
        std::optional<QString> deviceName;
        QString productType;
        QString osVersion;
    } cases[] = {
        {"top level without Properties",
         {{"UniqueDeviceID", XPCValue("U1")}, {"ProductType", XPCValue("iPad13,1")}, {"OSVersion", XPCValue("17.0")}},
         "U1", std::nullopt, "iPad13,1", "17.0"},
        {"UDID falls back to the top level",
         {{"UDID", XPCValue("TOP")}, {"Properties", dict({{"DeviceName", XPCValue("A")}, {"UserAssignedDeviceName", XPCValue("B")}})}},
         "TOP", QString("A"), "unknown", "unknown"},
        {"Properties that is no dictionary is ignored",
         {{"Properties", XPCValue("x")}, {"UniqueDeviceID", XPCValue("U2")}, {"DeviceClass", XPCValue("iPhone")},
          {"HumanReadableProductVersionString", XPCValue("18.1")}},
         "U2", std::nullopt, "iPhone", "18.1"},
        {"values of other types count as absent",
         {{"Properties", dict({{"UniqueDeviceID", XPCValue(5)}, {"UserAssignedDeviceName", XPCValue("Mine")},
                               {"ProductVersion", XPCValue("16.7")}})}},
         "unknown", QString("Mine"), "unknown", "16.7"},
    };
    for (const auto& c : cases) {
        const Result r = RemoteServiceDiscovery::parsePeerInfo(c.info);
        EXPECT_EQ(r.udid, c.udid) << c.name;
        EXPECT_EQ(r.deviceName, c.deviceName) << c.name;
        EXPECT_EQ(r.productType, c.productType) << c.name;
        EXPECT_EQ(r.osVersion, c.osVersion) << c.name;
        EXPECT_TRUE(r.services.isEmpty()) << c.name;
    }
}

TEST(RemoteServiceDiscovery, ServicePorts)
{
    XPCDictionary services;
    services.subscriptSet("b.string", dict({{"Port", XPCValue("49152")}}));
    services.subscriptSet("a.unsigned", dict({{"Port", XPCValue::uint64(62078)}}));
    services.subscriptSet("c.properties", dict({{"Port", XPCValue("abc")}, {"Properties", dict({{"Port", XPCValue("5000")}})}}));
    services.subscriptSet("d.too.big", dict({{"Port", XPCValue("70000")}}));
    services.subscriptSet("e.signed", dict({{"Port", XPCValue(qint64(80))}}));
    services.subscriptSet("f.not.a.dictionary", XPCValue("x"));
    services.subscriptSet("g.unsigned.too.big", dict({{"Port", XPCValue::uint64(65536)}}));
    services.subscriptSet("h.plus", dict({{"Port", XPCValue("+81")}}));
    SystemLogCapture log;
    const Result r = RemoteServiceDiscovery::parsePeerInfo({{"Services", dict(services)}});
    QStringList names;
    for (const auto& s : r.services)
        names.append(QStringLiteral("%1=%2").arg(s.name).arg(s.port));
    EXPECT_EQ(names, QStringList({"b.string=49152", "a.unsigned=62078", "c.properties=5000", "h.plus=81"}));
    EXPECT_EQ(r.services[0].properties, services.subscriptGet("b.string")->dictionaryValue());
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "跳過無 Port 的服務：d.too.big"));
    EXPECT_FALSE(log.contains("com.kestrand.Orvex.Device", "f.not.a.dictionary"));
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "RSD 探索完成：發現 4 個服務"));

    for (const XPCValue& notATable : {XPCValue("x"), dict({})})
        EXPECT_TRUE(RemoteServiceDiscovery::parsePeerInfo({{"Services", notATable}}).services.isEmpty());
}
