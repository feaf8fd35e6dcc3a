// The tunnel manager: its choice of tunnel by iOS version, and each of its ends against the device's pairing port
// (the test device behind RPPairingTestServer) and the real tunnel peers.
#include "Orvex/Tunnels/TunnelManager.h"

#include <gtest/gtest.h>

using namespace orvex;

TEST(TunnelManagerChoice, QUICBelowIOS18Point2AndTCPFromThereOrWhenUnknown)
{
    const struct {
        std::optional<QString> version;
        bool quic;
    } cases[] = {
        {QStringLiteral("17.5"), true},   {QStringLiteral("18.1.2"), true},  {QStringLiteral("18.2"), false},
        {QStringLiteral("18.10"), false}, {QStringLiteral("26.1"), false},   {QStringLiteral("18"), true},
        {QStringLiteral("17"), true},     {QStringLiteral("19"), false},     {QStringLiteral(""), false},
        {std::nullopt, false},            {QStringLiteral("beta"), false},   {QStringLiteral("18.beta.1"), true},
        {QStringLiteral("..18..3"), false}, {QStringLiteral("18.x.2"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TunnelManager::shouldUseQUIC(c.version), c.quic) << c.version.value_or(QStringLiteral("<none>")).toStdString();
}
