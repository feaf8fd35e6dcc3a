// The error type of the device hub and of the simulator platform; the user message is what the device row and
// the log show.
#pragma once

#include "Orvex/Devices/Device.h"
#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class PlatformError : public OrvexError {
public:
    enum class Case { deviceNotFound, unsupportedPlatform, connectionFailed, commandFailed, toolchainUnavailable };

    static PlatformError deviceNotFound(QString deviceId);
    static PlatformError unsupportedPlatform(DevicePlatform platform);
    static PlatformError connectionFailed(QString text);
    static PlatformError commandFailed(QString text);
    static PlatformError toolchainUnavailable();

    Case errorCase() const { return m_case; }
    // The device id, connection or command text of the case; empty for the others.
    QString text() const { return m_text; }
    DevicePlatform platform() const { return m_platform; }

    QString userMessage() const override;

    bool operator==(const PlatformError& other) const
    {
        return m_case == other.m_case && m_text == other.m_text && m_platform == other.m_platform;
    }

private:
    explicit PlatformError(Case errorCase) : m_case(errorCase) {}

    Case m_case;
    QString m_text;
    DevicePlatform m_platform = DevicePlatform::iOSSimulator;
};

} // namespace orvex
