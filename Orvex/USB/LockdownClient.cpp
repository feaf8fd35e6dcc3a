#include "Orvex/USB/LockdownClient.h"

#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/USB/LockdownIO.h"
#include "Orvex/USB/SerialTurns.h"

#include <QPointer>

namespace orvex {

namespace {
const QString kLabel = QStringLiteral("Orvex");

PlistDictionary requestNamed(const QString& name)
{
    PlistDictionary message;
    message.insert(QStringLiteral("Request"), name);
    return message;
}
constexpr double kTlsHandshakeShare = 1.0; // the handshake gets the whole time-out of StartSession again
} // namespace

LockdownClient::LockdownClient(int fd, QString udid, Clock& clock, QObject* parent)
    : QObject(parent), m_fd(fd), m_udid(std::move(udid)), m_clock(clock),
      m_socket(std::make_shared<FdByteStream>(fd, QStringLiteral("lockdown fd=%1").arg(fd), clock))
{
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] takeOver fd=%1 UDID=%2…").arg(fd).arg(m_udid.left(8));
}

LockdownClient::~LockdownClient()
{
    close();
}

void LockdownClient::close()
{
    if (m_closed)
        return;
    m_closed = true;
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] close() fd=%1").arg(m_fd);
    if (m_tls)
        m_tls->close(); // close_notify goes out first; the TLS session closes the socket stream after it
    else
        m_socket->close();
    m_sessionID.clear();
}

ByteStream& LockdownClient::stream()
{
    if (m_tls)
        return *m_tls;
    return *m_socket;
}

QCoro::Task<PlistDictionary> LockdownClient::exchange(PlistDictionary message, double timeoutSeconds)
{
    const QString what = message.value(QStringLiteral("Request")).toString().value_or(QStringLiteral("request"));
    if (m_closed)
        throw LockdownError::lockdownProtocolError(what + QStringLiteral("：連線已關閉"));
    if (!message.contains(QStringLiteral("Label")))
        message.insert(QStringLiteral("Label"), kLabel);
    QPointer<LockdownClient> self(this);
    // The queue is shared with the running request, so destroying the client mid-request stays safe.
    std::shared_ptr<SerialTurns> turns = m_turns;
    Clock& clock = m_clock;
    try {
        SerialTurns::Turn turn = co_await SerialTurns::take(turns);
        if (!self || m_closed)
            throw LockdownError::eof();
        // Keep the streams alive across the awaits even if the client is closed meanwhile.
        std::shared_ptr<FdByteStream> socket = m_socket;
        std::shared_ptr<TlsSession> tls = m_tls;
        ByteStream& s = tls ? static_cast<ByteStream&>(*tls) : static_cast<ByteStream&>(*socket);
        co_await sendLockdownMessage(s, message);
        PlistDictionary reply = co_await receiveLockdownMessage(s, timeoutSeconds, clock, what);
        const auto echoed = reply.value(QStringLiteral("Request")).toString();
        if (echoed && *echoed != what)
            throw LockdownError::lockdownProtocolError(
                QStringLiteral("回應的 Request=%1 與請求 %2 不符").arg(*echoed, what));
        co_return reply;
    } catch (...) {
        throw toLockdownError(std::current_exception(), what);
    }
}

QCoro::Task<PlistDictionary> LockdownClient::checkedExchange(PlistDictionary message, double timeoutSeconds)
{
    PlistDictionary reply = co_await exchange(std::move(message), timeoutSeconds);
    if (reply.contains(QStringLiteral("Error"))) {
        const PlistValue error = reply.value(QStringLiteral("Error"));
        QString text = error.toString().value_or(QStringLiteral("(unknown)"));
        if (auto detail = reply.value(QStringLiteral("ErrorDescription")).toString())
            text += QStringLiteral("（") + *detail + QStringLiteral("）");
        throw LockdownError::lockdownErrorResponse(text);
    }
    co_return reply;
}

QCoro::Task<QString> LockdownClient::queryType(double timeoutSeconds)
{
    const PlistDictionary reply =
        co_await checkedExchange(requestNamed(QStringLiteral("QueryType")), timeoutSeconds);
    const auto type = reply.value(QStringLiteral("Type")).toString();
    if (!type)
        throw LockdownError::lockdownProtocolError(QStringLiteral("QueryType 回應缺 Type 欄位"));
    co_return *type;
}

QCoro::Task<> LockdownClient::startSession(double timeoutSeconds)
{
    std::optional<LockdownPairRecord> record = LockdownPairRecord::load(m_udid);
    if (!record)
        throw LockdownError::lockdownProtocolError(QStringLiteral("找不到 UDID %1… 的 pair record").arg(m_udid.left(8)));
    co_await startSession(std::move(*record), timeoutSeconds);
}

QCoro::Task<> LockdownClient::startSession(LockdownPairRecord record, double timeoutSeconds)
{
    if (isSessionActive())
        throw LockdownError::lockdownProtocolError(QStringLiteral("StartSession：session 已經開啟"));
    QPointer<LockdownClient> self(this);
    PlistDictionary message = requestNamed(QStringLiteral("StartSession"));
    message.insert(QStringLiteral("HostID"), record.hostID);
    message.insert(QStringLiteral("SystemBUID"), record.systemBUID);
    const PlistDictionary reply = co_await checkedExchange(std::move(message), timeoutSeconds);
    if (!self)
        throw LockdownError::eof();
    const auto sessionID = reply.value(QStringLiteral("SessionID")).toString();
    if (!sessionID || sessionID->isEmpty())
        throw LockdownError::lockdownProtocolError(QStringLiteral("StartSession 回應缺 SessionID"));
    const bool enableSSL = reply.value(QStringLiteral("EnableSessionSSL")).toBool().value_or(false);
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] StartSession OK SessionID=%1 EnableSessionSSL=%2")
                                      .arg(*sessionID)
                                      .arg(enableSSL ? QStringLiteral("true") : QStringLiteral("false"));
    if (enableSSL) {
        TlsClientConfig config;
        config.certificatePem = record.hostCertificate;
        config.privateKeyPem = record.hostPrivateKey;
        config.trustedRootPem = record.rootCertificate;
        std::shared_ptr<TlsSession> tls;
        try {
            tls = std::make_shared<TlsSession>(m_socket, config, m_clock);
            co_await tls->handshake(timeoutSeconds * kTlsHandshakeShare);
        } catch (...) {
            LockdownError error = toLockdownError(std::current_exception(), QStringLiteral("TLS handshake"));
            qCWarning(lcDevice).noquote() << "[Lockdown]" << error.summary();
            throw error;
        }
        if (!self || m_closed) {
            tls->close();
            throw LockdownError::eof();
        }
        m_tls = tls;
        qCInfo(lcDevice).noquote() << "[Lockdown] TLS 已啟用" << tls->cipherSuiteName();
    }
    m_sessionID = *sessionID;
}

QCoro::Task<PlistValue> LockdownClient::getValue(std::optional<QString> domain, std::optional<QString> key,
                                                 double timeoutSeconds)
{
    PlistDictionary message = requestNamed(QStringLiteral("GetValue"));
    if (domain)
        message.insert(QStringLiteral("Domain"), *domain);
    if (key)
        message.insert(QStringLiteral("Key"), *key);
    const PlistDictionary reply = co_await checkedExchange(std::move(message), timeoutSeconds);
    co_return reply.value(QStringLiteral("Value"));
}

QCoro::Task<LockdownServiceInfo> LockdownClient::startService(QString service, std::optional<QByteArray> escrowBag,
                                                              double timeoutSeconds)
{
    if (!isSessionActive())
        throw LockdownError::lockdownProtocolError(QStringLiteral("StartService 必須在 session 內呼叫"));
    PlistDictionary message = requestNamed(QStringLiteral("StartService"));
    message.insert(QStringLiteral("Service"), service);
    if (escrowBag)
        message.insert(QStringLiteral("EscrowBag"), *escrowBag);
    const PlistDictionary reply = co_await checkedExchange(std::move(message), timeoutSeconds);
    const auto port = reply.value(QStringLiteral("Port")).toUnsigned();
    if (!port || *port == 0 || *port > 65535)
        throw LockdownError::lockdownProtocolError(QStringLiteral("StartService 回應缺 Port"));
    LockdownServiceInfo info;
    info.service = service;
    info.port = quint16(*port);
    info.enableServiceSSL = reply.value(QStringLiteral("EnableServiceSSL")).toBool().value_or(false);
    if (auto bag = reply.value(QStringLiteral("EscrowBag")).toData())
        info.escrowBag = *bag;
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] StartService %1 → port=%2 ssl=%3")
                                      .arg(service)
                                      .arg(info.port)
                                      .arg(info.enableServiceSSL ? QStringLiteral("true") : QStringLiteral("false"));
    co_return info;
}

QCoro::Task<PlistDictionary> LockdownClient::pair(PlistDictionary pairRecord, double timeoutSeconds)
{
    PlistDictionary options;
    options.insert(QStringLiteral("ExtendedPairingErrors"), true);
    PlistDictionary message = requestNamed(QStringLiteral("Pair"));
    message.insert(QStringLiteral("PairRecord"), pairRecord);
    message.insert(QStringLiteral("ProtocolVersion"), QStringLiteral("2"));
    message.insert(QStringLiteral("PairingOptions"), options);
    co_return co_await exchange(std::move(message), timeoutSeconds);
}

QCoro::Task<PlistDictionary> LockdownClient::request(PlistDictionary message, double timeoutSeconds)
{
    co_return co_await exchange(std::move(message), timeoutSeconds);
}

} // namespace orvex
