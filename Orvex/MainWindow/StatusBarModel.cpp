#include "Orvex/MainWindow/StatusBarModel.h"

namespace orvex {

double connectionStageFraction(ConnectionStage stage)
{
    switch (stage) {
    case ConnectionStage::bootingDevice: return 0.05;
    case ConnectionStage::discovering: return 0.1;
    case ConnectionStage::pairing: return 0.35;
    case ConnectionStage::tunneling: return 0.6;
    case ConnectionStage::probingServices: return 0.75;
    case ConnectionStage::upgradingHelper: return 0.85;
    case ConnectionStage::openingChannel: return 0.9;
    case ConnectionStage::connected: return 1.0;
    }
    return 0;
}

QString connectionStageFallbackText(ConnectionStage stage)
{
    switch (stage) {
    case ConnectionStage::bootingDevice: return QStringLiteral("正在啟動裝置…");
    case ConnectionStage::discovering: return QStringLiteral("探索設備…");
    case ConnectionStage::pairing: return QStringLiteral("配對中…");
    case ConnectionStage::tunneling: return QStringLiteral("建立加密通道…");
    case ConnectionStage::probingServices: return QStringLiteral("列舉遠端服務…");
    case ConnectionStage::upgradingHelper: return QStringLiteral("安裝 / 升級 Orvex Tovrin…");
    case ConnectionStage::openingChannel: return QStringLiteral("建立位置模擬通道…");
    case ConnectionStage::connected: return QStringLiteral("已連接");
    }
    return {};
}

StatusBarSummary statusBarSummary(const QList<Device>& connected, const std::optional<Device>& selected)
{
    using Indicator = StatusBarSummary::Indicator;
    using Color = StatusBarSummary::TextColor;
    if (connected.size() >= 2)
        return {Indicator::green, QStringLiteral("廣播中 %1 台設備").arg(connected.size()), Color::standard};
    if (connected.size() == 1)
        return {Indicator::green, QStringLiteral("已連接 ") + connected.front().name, Color::primary};
    if (!selected)
        return {Indicator::gray, QStringLiteral("未連接設備"), Color::secondary};
    const QString& name = selected->name;
    switch (selected->connectionState.stateCase()) {
    case DeviceConnectionState::Case::disconnected:
        return {Indicator::gray, name + QStringLiteral("(未連接)"), Color::secondary};
    case DeviceConnectionState::Case::connecting:
        return {Indicator::spinner, QStringLiteral("正在連接 ") + name, Color::secondary};
    case DeviceConnectionState::Case::connected:
    case DeviceConnectionState::Case::simulating:
        return {Indicator::green, QStringLiteral("已連接 ") + name, Color::primary};
    case DeviceConnectionState::Case::disconnecting:
        return {Indicator::spinner, QStringLiteral("正在中斷 ") + name, Color::secondary};
    case DeviceConnectionState::Case::error:
        return {Indicator::red, name + QStringLiteral(" 連線失敗"), Color::red};
    }
    return {};
}

std::optional<ConnectionPhase> connectionPhase(const std::optional<Device>& selected, const QList<LogEntry>& entries)
{
    if (!selected || selected->connectionState.stateCase() != DeviceConnectionState::Case::connecting ||
        !selected->connectionStage)
        return std::nullopt;
    const ConnectionStage stage = *selected->connectionStage;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        if (it->level == LogLevel::info || it->level == LogLevel::warn)
            return ConnectionPhase{connectionStageFraction(stage), it->plainText()};
    return ConnectionPhase{connectionStageFraction(stage), connectionStageFallbackText(stage)};
}

} // namespace orvex
