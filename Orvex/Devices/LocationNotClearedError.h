// A disconnect that ended the connection but could not take the simulated location back off the device: the device
// may go on reporting the fake place, and the user has to hear it rather than a plain "disconnected".
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class LocationNotClearedError : public OrvexError {
public:
    // Whose clear it was: the likely cause and the remedy differ.
    enum class Target { iPhone, android };

    explicit LocationNotClearedError(QString cause, Target target = Target::iPhone)
        : m_cause(std::move(cause)), m_target(target)
    {
    }
    const QString& cause() const { return m_cause; }
    Target target() const { return m_target; }
    QString userMessage() const override
    {
        if (m_target == Target::android)
            return QStringLiteral("Android 裝置可能仍停在模擬位置：清除指令沒有送達（%1）\n"
                                  "可能原因：Orvex Tovrin 沒有接受清除位置的指令，或 adb 已連不到裝置\n"
                                  "解決方式：重新連接裝置後再中斷一次，或重新啟動裝置以恢復真實位置")
                .arg(m_cause);
        return QStringLiteral("iPhone 可能仍停在模擬位置：清除指令未能送出（%1）\n"
                              "可能原因：中斷時 iPhone 的定位模擬通道沒有回應\n"
                              "解決方式：重新連接 iPhone 後再中斷一次，或重新啟動 iPhone 以恢復真實位置")
            .arg(m_cause);
    }

private:
    QString m_cause;
    Target m_target;
};

} // namespace orvex
