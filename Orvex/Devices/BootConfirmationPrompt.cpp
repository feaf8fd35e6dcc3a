#include "Orvex/Devices/BootConfirmationPrompt.h"

namespace orvex {

BootConfirmationPrompt BootConfirmationPrompt::forDevice(const Device& device)
{
    BootConfirmationPrompt prompt;
    prompt.messageText = QStringLiteral("啟動 ") + device.name + QStringLiteral("？");
    // An emulator cold-boots far slower than a simulator.
    const QString duration = device.platform == DevicePlatform::android ? QStringLiteral("30 秒至 2 分鐘")
                                                                        : QStringLiteral("5 至 30 秒");
    prompt.informativeText = QStringLiteral("此裝置尚未啟動，是否啟動並連線？\n\n啟動可能需要 ") + duration
        + QStringLiteral("。Orvex 關閉後該裝置仍會繼續執行。");
    prompt.confirmButton = QStringLiteral("啟動並連線");
    prompt.cancelButton = QStringLiteral("取消");
    return prompt;
}

} // namespace orvex
