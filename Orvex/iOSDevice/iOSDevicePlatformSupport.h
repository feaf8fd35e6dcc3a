// What the pieces of iOSDevicePlatform share in-house: how a failure reads in the log and which failure it is.
// Not part of the platform's interface.
#pragma once

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/OrvexError.h"

#include <QString>
#include <QTime>

#include <exception>

namespace orvex::iosdeviceplatform {

inline QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

inline QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("未知錯誤");
    }
}

// The time of day the device log lines begin with.
inline QByteArray timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toUtf8();
}

inline QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

inline bool isCase(const std::exception_ptr& error, iOSDeviceError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const iOSDeviceError& e) {
        return e.is(errorCase);
    } catch (...) {
        return false;
    }
}

// A device that drops the pairing stream before its user answered the trust prompt (its screen was locked).
inline bool isDroppedPairing(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const iOSDeviceError& e) {
        return e.is(iOSDeviceError::Case::http2ConnectionFailed) && e.payload().contains(QStringLiteral("STREAM_CLOSED"));
    } catch (...) {
        return false;
    }
}

inline bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace orvex::iosdeviceplatform
