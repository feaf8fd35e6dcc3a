// A disconnect that ended the connection but could not take the simulated location back off the device: the device
// may go on reporting the fake place, and the user has to hear it rather than a plain "disconnected".
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class LocationNotClearedError : public OrvexError {
public:
    explicit LocationNotClearedError(QString cause) : m_cause(std::move(cause)) {}
    const QString& cause() const { return m_cause; }
    QString userMessage() const override
    {
        return QStringLiteral("iPhone 可能仍停在模擬位置：清除指令未能送出（%1）\n"
                              "可能原因：中斷時 iPhone 的定位模擬通道沒有回應\n"
                              "解決方式：重新連接 iPhone 後再中斷一次，或重新啟動 iPhone 以恢復真實位置")
            .arg(m_cause);
    }

private:
    QString m_cause;
};

} // namespace orvex
