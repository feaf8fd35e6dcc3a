// A lockdown conversation with one device over a connected socket: QueryType, StartSession (with TLS when the
// device asks for it, as the pair record's host), GetValue, StartService, Pair. One request at a time; every
// exchange has a time-out, so a silent device never hangs a task.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/PropertyList.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/SerialTurns.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvex {

class ByteStream;
class FdByteStream;
class TlsSession;

// What StartService answers.
struct LockdownServiceInfo {
    QString service;
    quint16 port = 0;
    bool enableServiceSSL = false;
    std::optional<QByteArray> escrowBag;
    bool operator==(const LockdownServiceInfo&) const = default;
};

class LockdownClient : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kLockdownPort = 62078;
    static constexpr double kDefaultTimeout = 10.0;

    // Takes the connected socket over; destruction closes it.
    LockdownClient(int fd, QString udid, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LockdownClient() override;

    QString udid() const { return m_udid; }
    bool isSessionActive() const { return !m_sessionID.isEmpty(); }
    QString sessionID() const { return m_sessionID; }
    bool isTLSActive() const { return static_cast<bool>(m_tls); }

    // The reply's "Type" ("com.apple.mobile.lockdown" on a device).
    QCoro::Task<QString> queryType(double timeoutSeconds = kDefaultTimeout);
    // StartSession with the record's HostID and SystemBUID; switches to TLS (host certificate and key, device
    // certificate checked against the record's root) when the device answers "EnableSessionSSL" true.
    QCoro::Task<> startSession(LockdownPairRecord record, double timeoutSeconds = kDefaultTimeout);
    // The same with the stored record of this UDID (lockdownProtocolError when there is none).
    QCoro::Task<> startSession(double timeoutSeconds = kDefaultTimeout);
    // The reply's "Value" (invalid when absent).
    QCoro::Task<PlistValue> getValue(std::optional<QString> domain, std::optional<QString> key,
                                     double timeoutSeconds = kDefaultTimeout);
    // Inside a session only.
    QCoro::Task<LockdownServiceInfo> startService(QString service, std::optional<QByteArray> escrowBag = std::nullopt,
                                                  double timeoutSeconds = kDefaultTimeout);
    // Sends Pair with the given record fields and returns the device's reply as it stands (it may carry "Error",
    // e.g. "PairingDialogResponsePending" while the trust prompt shows); pairing decides what it means.
    QCoro::Task<PlistDictionary> pair(PlistDictionary pairRecord, double timeoutSeconds = kDefaultTimeout);
    // One raw request/reply exchange; the reply is returned even when it carries "Error".
    QCoro::Task<PlistDictionary> request(PlistDictionary message, double timeoutSeconds = kDefaultTimeout);

    // Ends the TLS session (if any), then closes the socket; never fails; idempotent.
    void close();

private:
    QCoro::Task<PlistDictionary> exchange(PlistDictionary message, double timeoutSeconds);
    QCoro::Task<PlistDictionary> checkedExchange(PlistDictionary message, double timeoutSeconds);
    ByteStream& stream();

    int m_fd;
    QString m_udid;
    Clock& m_clock;
    std::shared_ptr<FdByteStream> m_socket;
    std::shared_ptr<TlsSession> m_tls;
    QString m_sessionID;
    std::shared_ptr<SerialTurns> m_turns = std::make_shared<SerialTurns>();
    bool m_closed = false;
};

} // namespace orvex
