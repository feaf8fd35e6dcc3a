// The one error type of the Android side (adb command layer and Android platform): each case carries its
// payload and gives the text the user sees, most of them as failure, likely cause and remedy on three lines.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QString>

namespace orvex {

class AndroidPlatformError : public OrvexError {
public:
    enum class Case {
        deviceUnauthorized,
        tovrinNotInstalled,
        tovrinNotMockAuthorized,
        broadcastFailed,
        commandFailed,
        tovrinSha256Mismatch,
        wifiPairFailed,
        wifiConnectFailed,
        adbNotFound,
        // Host, port or pairing code typed by the user that must not reach adb's command line.
        invalidWiFiInput,
    };

    static AndroidPlatformError deviceUnauthorized(QString serial);
    static AndroidPlatformError tovrinNotInstalled(QString serial);
    static AndroidPlatformError tovrinNotMockAuthorized(QString serial);
    static AndroidPlatformError broadcastFailed(QString text);
    static AndroidPlatformError commandFailed(QString text);
    static AndroidPlatformError tovrinSha256Mismatch(QString expected, QString actual);
    static AndroidPlatformError wifiPairFailed(QString text);
    static AndroidPlatformError wifiConnectFailed(QString text);
    static AndroidPlatformError adbNotFound();
    static AndroidPlatformError invalidWiFiInput(QString text);

    Case errorCase() const { return m_case; }
    // The serial or text of the case (the expected digest for tovrinSha256Mismatch); empty for adbNotFound.
    QString payload() const { return m_payload; }
    // The computed digest of tovrinSha256Mismatch; empty otherwise.
    QString secondPayload() const { return m_second; }

    // The text users see.
    QString errorDescription() const;
    QString userMessage() const override { return errorDescription(); }
    // The case and its payload, for the system log: broadcastFailed("…").
    QString debugDescription() const;

    // Where the helper app and the Android platform tools can be downloaded, named in the remedies.
    static QString tovrinReleasePageURL();
    static QString platformToolsDownloadURL();

    bool operator==(const AndroidPlatformError& other) const
    {
        return m_case == other.m_case && m_payload == other.m_payload && m_second == other.m_second;
    }

private:
    AndroidPlatformError(Case errorCase, QString payload = {}, QString second = {})
        : m_case(errorCase), m_payload(std::move(payload)), m_second(std::move(second))
    {
    }

    Case m_case;
    QString m_payload;
    QString m_second;
};

QString toString(AndroidPlatformError::Case errorCase);

} // namespace orvex
