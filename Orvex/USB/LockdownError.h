// The one error type of the USB device link's lockdown layer: protocol and device refusals, TLS failures, the
// CoreDeviceProxy handshake, and pairing over USB.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class LockdownError : public OrvexError {
public:
    enum class Case {
        lockdownProtocolError,          // text
        lockdownErrorResponse,          // text: the device's "Error" string
        tlsHandshakeFailed,             // status
        tlsIOFailed,                    // status
        coreDeviceProxyHandshakeFailed, // text
        eof,
        timeout,                  // text: what was waited for
        selfPairUserDeclined,     // the user tapped "Don't Trust"
        selfPairTimedOut,         // nobody answered the trust prompt in time
        selfPairDeviceLocked,     // the device stayed locked with a passcode
        selfPairFailed,           // text
        pairRecordStoreFailed,    // text
        invalidUDID,              // text: the refused UDID
    };

    static LockdownError lockdownProtocolError(QString text) { return {Case::lockdownProtocolError, std::move(text), 0}; }
    static LockdownError lockdownErrorResponse(QString text) { return {Case::lockdownErrorResponse, std::move(text), 0}; }
    static LockdownError tlsHandshakeFailed(int status) { return {Case::tlsHandshakeFailed, {}, status}; }
    static LockdownError tlsIOFailed(int status) { return {Case::tlsIOFailed, {}, status}; }
    static LockdownError coreDeviceProxyHandshakeFailed(QString text)
    {
        return {Case::coreDeviceProxyHandshakeFailed, std::move(text), 0};
    }
    static LockdownError eof() { return {Case::eof, {}, 0}; }
    static LockdownError timeout(QString what) { return {Case::timeout, std::move(what), 0}; }
    static LockdownError selfPairUserDeclined() { return {Case::selfPairUserDeclined, {}, 0}; }
    static LockdownError selfPairTimedOut() { return {Case::selfPairTimedOut, {}, 0}; }
    static LockdownError selfPairDeviceLocked() { return {Case::selfPairDeviceLocked, {}, 0}; }
    static LockdownError selfPairFailed(QString text) { return {Case::selfPairFailed, std::move(text), 0}; }
    static LockdownError pairRecordStoreFailed(QString text) { return {Case::pairRecordStoreFailed, std::move(text), 0}; }
    static LockdownError invalidUDID(QString udid) { return {Case::invalidUDID, std::move(udid), 0}; }

    Case errorCase() const { return m_case; }
    QString text() const { return m_text; }
    int status() const { return m_status; }

    // The first line: what happened (with the device's words or the status).
    QString summary() const;
    QString userMessage() const override;

private:
    LockdownError(Case c, QString text, int status) : m_case(c), m_text(std::move(text)), m_status(status) {}
    Case m_case;
    QString m_text;
    int m_status;
};

} // namespace orvex
