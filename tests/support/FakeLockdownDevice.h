// A small lockdown server standing in for an iPhone's lockdownd: the 4-byte length + XML property list framing,
// QueryType, GetValue, StartSession with TLS (a GnuTLS server that demands the host's client certificate), StartService
// and Pair with the trust prompt. Each connection is served on its own thread with blocking I/O, independent of the
// test's event loop; it is meant to grow into a device emulator.
#pragma once

#include "Orvex/Platform/PropertyList.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orvex::test {

class FakeLockdownDevice {
public:
    struct Service {
        quint16 port = 0;
        bool enableServiceSSL = false;
    };
    struct Config {
        QString udid = QStringLiteral("00008101-000A11112222001E");
        QString type = QStringLiteral("com.apple.mobile.lockdown");
        bool omitType = false;
        QMap<QString, PlistValue> values; // GetValue without domain, by key (DeviceName, DevicePublicKey, ...)
        // Session: the device's TLS identity, and the root a host certificate must chain to (empty: not checked).
        bool enableSessionSSL = true;
        QByteArray tlsCertificate;
        QByteArray tlsKey;
        QByteArray trustedHostRoot;
        // Host IDs allowed to start a session (empty: any). A Pair adds its HostID.
        QStringList knownHostIDs;
        QString startSessionError; // answered instead of a session, e.g. "InvalidHostID"
        bool omitSessionID = false;
        QMap<QString, Service> services;
        QString startServiceError;
        // Pair: this many "PairingDialogResponsePending" answers, then `pairOutcome` ("" accepts, otherwise it is
        // the error string, e.g. "UserDeniedPairing").
        int pairPendingReplies = 0;
        QString pairOutcome;
        QByteArray escrowBag = QByteArray("escrow-bag-bytes");
        // After a successful Pair, the session TLS presents the DeviceCertificate the host made (with `tlsKey`)
        // and trusts the host's RootCertificate, as a real device does.
        bool adoptPairedIdentity = true;
        // Reads requests and never answers.
        bool silent = false;
    };

    explicit FakeLockdownDevice(Config config);
    ~FakeLockdownDevice();
    FakeLockdownDevice(const FakeLockdownDevice&) = delete;
    FakeLockdownDevice& operator=(const FakeLockdownDevice&) = delete;

    // A socketpair: the device serves one end, the returned end (blocking) is the host's.
    int connectClient();
    // Serves a descriptor handed over by someone else (a fake usbmuxd Connect); takes it over.
    void serve(int fd);

    // Every request received, in order (over all connections).
    QList<PlistDictionary> requests() const;
    QStringList requestNames() const;
    int tlsSessionsEstablished() const { return m_tlsSessions.load(); }
    int clientCertificatesRejected() const { return m_rejectedClients.load(); }
    // The PairRecord dictionary of the last Pair request.
    PlistDictionary lastPairRecord() const;
    void setConfig(const Config& config);
    Config config() const;

private:
    void run(int fd);
    void record(const PlistDictionary& request);

    mutable QMutex m_mutex;
    Config m_config;
    QList<PlistDictionary> m_requests;
    PlistDictionary m_lastPairRecord;
    int m_pendingLeft = 0;
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_tlsSessions{0};
    std::atomic<int> m_rejectedClients{0};
};

} // namespace orvex::test
