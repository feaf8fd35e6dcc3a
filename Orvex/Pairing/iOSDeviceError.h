// The one error type of the iOS device stack (remote pairing, tunnels, device services and the iOS platform):
// each case carries at most one detail text and has its own Traditional Chinese message for the user.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class iOSDeviceError : public OrvexError {
public:
    // The 24 cases with a text first, then the 10 without, each group in its fixed order.
    enum class Case {
        interfaceNotFound,
        mdnsDiscoveryFailed,
        connectionFailed,
        srpHandshakeFailed,
        pairRecordNotFound,
        pairRecordCorrupted,
        pairRecordMissingNeedsUSB,
        pairRecordInvalidNeedsReUSB,
        wirelessRegressionIOS264,
        quicConnectionFailed,
        tunnelEstablishmentFailed,
        xpcSerializationFailed,
        xpcDeserializationFailed,
        rsdHandshakeFailed,
        serviceNotFound,
        http2ConnectionFailed,
        ddiNotFound,
        tssRequestFailed,
        tssTicketInvalid,
        ddiMountFailed,
        dtxChannelFailed,
        locationSimulationFailed,
        deviceNotReachable,
        unsupportedIOSVersion,
        noUSBDeviceFound,
        pairingRejected,
        pairingNotAllowed,
        pairingNeedsReconnect,
        pairingTimeout,
        ddiAlreadyMounted,
        developerModeDisabled,
        deviceLocked,
        // A tunnel this computer closed, or the device dropped: its pending and later sends fail with this.
        tunnelClosed,
        // Over Wi-Fi a device below iOS 18.2 offers only the QUIC tunnel, which carries no packets here.
        wifiRequiresIOS182,
    };

    // A case without a payload ignores `payload`.
    explicit iOSDeviceError(Case errorCase, QString payload = {});

    Case errorCase() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    // The detail text, or for the UDID cases the whole UDID; empty for the cases without a payload.
    const QString& payload() const { return m_payload; }

    // The message the user sees and log lines quote; never empty.
    QString errorDescription() const;
    QString userMessage() const override { return errorDescription(); }
    // The message's first line: what happened, without its cause and remedy (a status line has room for no more).
    QString headline() const { return errorDescription().section(QLatin1Char('\n'), 0, 0); }

    // Compares case and payload (nothing in the app relies on it beyond tests and de-duplication).
    bool operator==(const iOSDeviceError& other) const
    {
        return m_case == other.m_case && m_payload == other.m_payload;
    }

    static bool hasPayload(Case c);
    // The case's name as written in code ("connectionFailed"), for log lines and test output.
    static QString caseName(Case c);

    static iOSDeviceError interfaceNotFound(const QString& text) { return iOSDeviceError(Case::interfaceNotFound, text); }
    static iOSDeviceError mdnsDiscoveryFailed(const QString& text) { return iOSDeviceError(Case::mdnsDiscoveryFailed, text); }
    static iOSDeviceError connectionFailed(const QString& text) { return iOSDeviceError(Case::connectionFailed, text); }
    static iOSDeviceError srpHandshakeFailed(const QString& text) { return iOSDeviceError(Case::srpHandshakeFailed, text); }
    static iOSDeviceError pairRecordNotFound(const QString& udid) { return iOSDeviceError(Case::pairRecordNotFound, udid); }
    static iOSDeviceError pairRecordCorrupted(const QString& text) { return iOSDeviceError(Case::pairRecordCorrupted, text); }
    static iOSDeviceError pairRecordMissingNeedsUSB(const QString& udid) { return iOSDeviceError(Case::pairRecordMissingNeedsUSB, udid); }
    static iOSDeviceError pairRecordInvalidNeedsReUSB(const QString& udid) { return iOSDeviceError(Case::pairRecordInvalidNeedsReUSB, udid); }
    static iOSDeviceError wirelessRegressionIOS264(const QString& udid) { return iOSDeviceError(Case::wirelessRegressionIOS264, udid); }
    static iOSDeviceError quicConnectionFailed(const QString& text) { return iOSDeviceError(Case::quicConnectionFailed, text); }
    static iOSDeviceError tunnelEstablishmentFailed(const QString& text) { return iOSDeviceError(Case::tunnelEstablishmentFailed, text); }
    static iOSDeviceError xpcSerializationFailed(const QString& text) { return iOSDeviceError(Case::xpcSerializationFailed, text); }
    static iOSDeviceError xpcDeserializationFailed(const QString& text) { return iOSDeviceError(Case::xpcDeserializationFailed, text); }
    static iOSDeviceError rsdHandshakeFailed(const QString& text) { return iOSDeviceError(Case::rsdHandshakeFailed, text); }
    static iOSDeviceError serviceNotFound(const QString& text) { return iOSDeviceError(Case::serviceNotFound, text); }
    static iOSDeviceError http2ConnectionFailed(const QString& text) { return iOSDeviceError(Case::http2ConnectionFailed, text); }
    static iOSDeviceError ddiNotFound(const QString& text) { return iOSDeviceError(Case::ddiNotFound, text); }
    static iOSDeviceError tssRequestFailed(const QString& text) { return iOSDeviceError(Case::tssRequestFailed, text); }
    static iOSDeviceError tssTicketInvalid(const QString& text) { return iOSDeviceError(Case::tssTicketInvalid, text); }
    static iOSDeviceError ddiMountFailed(const QString& text) { return iOSDeviceError(Case::ddiMountFailed, text); }
    static iOSDeviceError dtxChannelFailed(const QString& text) { return iOSDeviceError(Case::dtxChannelFailed, text); }
    static iOSDeviceError locationSimulationFailed(const QString& text) { return iOSDeviceError(Case::locationSimulationFailed, text); }
    static iOSDeviceError deviceNotReachable(const QString& udid) { return iOSDeviceError(Case::deviceNotReachable, udid); }
    static iOSDeviceError unsupportedIOSVersion(const QString& text) { return iOSDeviceError(Case::unsupportedIOSVersion, text); }
    static iOSDeviceError noUSBDeviceFound() { return iOSDeviceError(Case::noUSBDeviceFound); }
    static iOSDeviceError pairingRejected() { return iOSDeviceError(Case::pairingRejected); }
    static iOSDeviceError pairingNotAllowed() { return iOSDeviceError(Case::pairingNotAllowed); }
    static iOSDeviceError pairingNeedsReconnect() { return iOSDeviceError(Case::pairingNeedsReconnect); }
    static iOSDeviceError pairingTimeout() { return iOSDeviceError(Case::pairingTimeout); }
    static iOSDeviceError ddiAlreadyMounted() { return iOSDeviceError(Case::ddiAlreadyMounted); }
    static iOSDeviceError developerModeDisabled() { return iOSDeviceError(Case::developerModeDisabled); }
    static iOSDeviceError deviceLocked() { return iOSDeviceError(Case::deviceLocked); }
    static iOSDeviceError tunnelClosed() { return iOSDeviceError(Case::tunnelClosed); }
    static iOSDeviceError wifiRequiresIOS182() { return iOSDeviceError(Case::wifiRequiresIOS182); }

private:
    Case m_case;
    QString m_payload;
};

} // namespace orvex
