#include "Orvex/USB/UsbmuxdTCPBridge.h"

#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/USB/SocketIO.h"

#include <QPointer>
#include <QSet>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {
constexpr qsizetype kRelayChunk = 64 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

// Shared with the accept loop and the relay sessions, which may outlive the bridge by one event-loop turn.
struct UsbmuxdTCPBridge::State {
    CancellationSource stopSource;
    int listenFd = -1;
    int deviceFd = -1; // the connection made by start, until the first client takes it
    QSet<int> sessionFds;
    int relayed = 0;
    QString usbmuxdSocketPath;
    QString udid;
    quint16 devicePort = 0;
};

UsbmuxdTCPBridge::Error::Error(Kind kind, int errorNumber, QString text)
    : m_kind(kind), m_errno(errorNumber), m_text(std::move(text))
{
}

QString UsbmuxdTCPBridge::Error::summary() const
{
    switch (m_kind) {
    case Kind::usbmuxFailed:
        return QStringLiteral("usbmuxd bridge 無法連到設備：") + m_text;
    case Kind::listenSocketFailed:
        return QStringLiteral("usbmuxd bridge 無法建立監聽 socket（errno=%1 %2）").arg(m_errno).arg(errnoText(m_errno));
    case Kind::bindFailed:
        return QStringLiteral("usbmuxd bridge 無法綁定 127.0.0.1（errno=%1 %2）").arg(m_errno).arg(errnoText(m_errno));
    case Kind::getsocknameFailed:
        return QStringLiteral("usbmuxd bridge 無法取得本機埠號（errno=%1 %2）").arg(m_errno).arg(errnoText(m_errno));
    case Kind::acceptFailed:
        return QStringLiteral("usbmuxd bridge 接受連線失敗（errno=%1 %2）").arg(m_errno).arg(errnoText(m_errno));
    case Kind::alreadyStarted:
        return QStringLiteral("usbmuxd bridge 已經啟動過");
    }
    return {};
}

QString UsbmuxdTCPBridge::Error::userMessage() const
{
    if (m_kind == Kind::usbmuxFailed)
        return summary() + QStringLiteral("\n可能原因：設備已拔除、未解鎖，或該服務沒有在監聽")
            + QStringLiteral("\n解決方式：重新插拔 USB 線、解鎖 iPhone 後再試一次");
    return summary() + QStringLiteral("\n可能原因：系統資源不足或本機網路設定異常")
        + QStringLiteral("\n解決方式：關閉其他佔用網路的程式後再試一次");
}

UsbmuxdTCPBridge::UsbmuxdTCPBridge(QString udid, quint16 devicePort, QString usbmuxdSocketPath, Clock& clock,
                                   QObject* parent)
    : QObject(parent), m_udid(std::move(udid)), m_devicePort(devicePort), m_clock(clock),
      m_client(usbmuxdSocketPath, clock), m_state(std::make_shared<State>())
{
    m_state->usbmuxdSocketPath = std::move(usbmuxdSocketPath);
    m_state->udid = m_udid;
    m_state->devicePort = devicePort;
}

UsbmuxdTCPBridge::~UsbmuxdTCPBridge()
{
    stop();
}

int UsbmuxdTCPBridge::relayedConnectionCount() const
{
    return m_state->relayed;
}

QCoro::Task<> UsbmuxdTCPBridge::start(double timeoutSeconds)
{
    if (m_stopped || m_starting || m_state->deviceFd >= 0 || m_state->listenFd >= 0)
        throw Error(Error::Kind::alreadyStarted, 0);
    m_starting = true;
    QPointer<UsbmuxdTCPBridge> self(this);
    std::shared_ptr<State> state = m_state;
    int deviceFd = -1;
    try {
        deviceFd = co_await m_client.connectToUDID(m_udid, m_devicePort, timeoutSeconds);
    } catch (const UsbmuxdClient::Error& error) {
        if (self)
            m_starting = false;
        throw Error(Error::Kind::usbmuxFailed, 0, error.summary());
    }
    if (!self || state->stopSource.isCancelled()) {
        ::close(deviceFd);
        if (self)
            m_starting = false;
        throw Error(Error::Kind::usbmuxFailed, 0, QStringLiteral("bridge 已停止"));
    }
    m_starting = false;
    state->deviceFd = deviceFd;

    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        throw Error(Error::Kind::listenSocketFailed, errno);
    state->listenFd = listenFd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    // Loopback only: the device port must never be reachable from the network.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw Error(Error::Kind::bindFailed, errno);
    if (::listen(listenFd, 1) != 0)
        throw Error(Error::Kind::listenSocketFailed, errno);
    socklen_t length = sizeof address;
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw Error(Error::Kind::getsocknameFailed, errno);
    m_localPort = ntohs(address.sin_port);
    qCInfo(lcDevice).noquote() << QStringLiteral("[Bridge] 127.0.0.1:%1 → %2… device:%3")
                                      .arg(m_localPort)
                                      .arg(m_udid.left(8))
                                      .arg(m_devicePort);
    detachTask(acceptLoop(state), "usbmuxd bridge accept");
}

namespace {

// One direction of a relayed connection; returns at the end of `from` (after passing the half-close on).
QCoro::Task<> pump(int from, int to, CancellationToken token, Clock& clock)
{
    QByteArray buffer(kRelayChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(from, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (n > 0) {
            co_await SocketIO::writeAll(to, QByteArray(buffer.constData(), n), std::nullopt, clock, token);
            continue;
        }
        if (n == 0) {
            ::shutdown(to, SHUT_WR);
            co_return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            co_await SocketIO::waitReady(from, false, std::nullopt, clock, token);
            continue;
        }
        throw FdStreamError(errnoText(errno), errno);
    }
}

QCoro::Task<> relaySession(std::shared_ptr<UsbmuxdTCPBridge::State> state, int clientFd, int deviceFd, Clock& clock);

} // namespace

QCoro::Task<> UsbmuxdTCPBridge::acceptLoop(std::shared_ptr<State> state)
{
    Clock& clock = m_clock;
    const CancellationToken stopToken = state->stopSource.token();
    for (;;) {
        try {
            co_await SocketIO::waitReady(state->listenFd, false, std::nullopt, clock, stopToken);
        } catch (const CancelledError&) {
            co_return;
        }
        if (stopToken.isCancelled())
            co_return;
        const int clientFd = ::accept4(state->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (clientFd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            qCWarning(lcDevice).noquote() << Error(Error::Kind::acceptFailed, errno).summary();
            co_return;
        }
        int deviceFd = std::exchange(state->deviceFd, -1);
        if (deviceFd < 0) {
            // Every client after the first gets its own connection to the device port.
            state->sessionFds.insert(clientFd);
            try {
                UsbmuxdClient client(state->usbmuxdSocketPath, clock);
                deviceFd = co_await client.connectToUDID(state->udid, state->devicePort, UsbmuxdClient::kDefaultTimeout);
            } catch (const std::exception& error) {
                qCWarning(lcDevice).noquote() << "[Bridge] 連到設備失敗：" << error.what();
            }
            state->sessionFds.remove(clientFd);
            if (stopToken.isCancelled()) {
                ::close(clientFd);
                if (deviceFd >= 0)
                    ::close(deviceFd);
                co_return;
            }
            if (deviceFd < 0) {
                ::close(clientFd);
                continue;
            }
        }
        SocketIO::setNonBlocking(deviceFd, true);
        ++state->relayed;
        detachTask(relaySession(state, clientFd, deviceFd, clock), "usbmuxd bridge relay");
    }
}

namespace {

QCoro::Task<> relaySession(std::shared_ptr<UsbmuxdTCPBridge::State> state, int clientFd, int deviceFd, Clock& clock)
{
    state->sessionFds.insert(clientFd);
    state->sessionFds.insert(deviceFd);
    // A session ends when both directions have ended, or at once when one fails or the bridge stops.
    CancellationSource session;
    const int stopLink = state->stopSource.token().onCancel([session]() mutable { session.cancel(); });
    AsyncPromise<void> upDone;
    AsyncPromise<void> downDone;
    auto run = [](int from, int to, CancellationSource session, AsyncPromise<void> done, Clock& clock) -> QCoro::Task<> {
        try {
            co_await pump(from, to, session.token(), clock);
        } catch (...) {
            session.cancel();
        }
        done.resolve();
    };
    detachTask(run(clientFd, deviceFd, session, upDone, clock), "bridge up");
    detachTask(run(deviceFd, clientFd, session, downDone, clock), "bridge down");
    co_await upDone.future();
    co_await downDone.future();
    state->stopSource.token().removeCallback(stopLink);
    state->sessionFds.remove(clientFd);
    state->sessionFds.remove(deviceFd);
    ::close(clientFd);
    ::close(deviceFd);
}

} // namespace

void UsbmuxdTCPBridge::stop()
{
    if (m_stopped)
        return;
    qCInfo(lcDevice).noquote() << "[Bridge] stop()";
    m_stopped = true;
    // Cancelling first detaches every wait from its descriptor, so closing them next is safe.
    m_state->stopSource.cancel();
    if (m_state->listenFd >= 0) {
        ::shutdown(m_state->listenFd, SHUT_RDWR);
        ::close(m_state->listenFd);
        m_state->listenFd = -1;
    }
    if (m_state->deviceFd >= 0) {
        ::shutdown(m_state->deviceFd, SHUT_RDWR);
        ::close(m_state->deviceFd);
        m_state->deviceFd = -1;
    }
    // Relayed connections are shut down now and closed by their sessions as they wind down, so a descriptor
    // number is never closed twice.
    for (int fd : std::as_const(m_state->sessionFds))
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace orvex
