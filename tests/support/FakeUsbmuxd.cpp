#include "FakeUsbmuxd.h"

#include <QMutexLocker>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex::test {

namespace {

bool readExact(int fd, char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t r = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += r;
    }
    return true;
}

PlistDictionary result(qint64 number)
{
    PlistDictionary reply;
    reply.insert(QStringLiteral("MessageType"), QStringLiteral("Result"));
    reply.insert(QStringLiteral("Number"), number);
    return reply;
}

PlistDictionary attachedMessage(const FakeUsbmuxd::Device& device)
{
    PlistDictionary properties;
    properties.insert(QStringLiteral("ConnectionSpeed"), qint64(480000000));
    properties.insert(QStringLiteral("ConnectionType"), device.connectionType);
    properties.insert(QStringLiteral("DeviceID"), qint64(device.deviceID));
    properties.insert(QStringLiteral("LocationID"), qint64(0x14100000));
    properties.insert(QStringLiteral("ProductID"), qint64(0x12a8));
    properties.insert(QStringLiteral("SerialNumber"), device.udid);
    PlistDictionary message;
    message.insert(QStringLiteral("DeviceID"), qint64(device.deviceID));
    message.insert(QStringLiteral("MessageType"), QStringLiteral("Attached"));
    message.insert(QStringLiteral("Properties"), properties);
    return message;
}

} // namespace

FakeUsbmuxd::FakeUsbmuxd()
{
    m_socketPath = m_dir.filePath(QStringLiteral("usbmuxd"));
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_socketPath.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(size_t(path.size()), sizeof address.sun_path - 1));
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeUsbmuxd::~FakeUsbmuxd()
{
    m_stopping = true;
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    {
        QMutexLocker lock(&m_mutex);
        for (int fd : std::as_const(m_openFds))
            ::shutdown(fd, SHUT_RDWR);
    }
    std::vector<std::thread> threads;
    {
        QMutexLocker lock(&m_mutex);
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void FakeUsbmuxd::acceptLoop()
{
    while (!m_stopping) {
        pollfd entry{m_listenFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, 50);
        if (ready <= 0 || m_stopping)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        QMutexLocker lock(&m_mutex);
        m_openFds.insert(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeUsbmuxd::sendTo(int fd, const PlistDictionary& message, quint32 tag)
{
    const QByteArray body = PlistValue(message).toXml();
    QByteArray header(16, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(header.data());
    qToLittleEndian<quint32>(quint32(16 + body.size()), p);
    qToLittleEndian<quint32>(1, p + 4);
    qToLittleEndian<quint32>(8, p + 8);
    qToLittleEndian<quint32>(tag, p + 12);
    writeAll(fd, header + body);
}

void FakeUsbmuxd::serve(int fd)
{
    bool keepOpen = false; // the descriptor went to a handler
    while (!m_stopping) {
        char header[16];
        if (!readExact(fd, header, 16))
            break;
        const quint32 length = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(header));
        const quint32 tag = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(header) + 12);
        if (length < 16 || length > 1024 * 1024)
            break;
        QByteArray body(length - 16, Qt::Uninitialized);
        if (!readExact(fd, body.data(), size_t(body.size())))
            break;
        PlistDictionary request;
        try {
            const PlistValue value = PlistValue::fromAny(body);
            if (const PlistDictionary* dict = value.dictionary())
                request = *dict;
        } catch (...) {
            break;
        }
        bool silent;
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
            silent = m_silent;
        }
        if (silent)
            continue;
        const QString type = request.value(QStringLiteral("MessageType")).toString().value_or(QString());
        if (type == QLatin1String("ListDevices")) {
            PlistValue::Array list;
            {
                QMutexLocker lock(&m_mutex);
                for (const Device& device : std::as_const(m_devices))
                    list.append(attachedMessage(device));
            }
            PlistDictionary reply;
            reply.insert(QStringLiteral("DeviceList"), list);
            sendTo(fd, reply, tag);
        } else if (type == QLatin1String("ReadBUID")) {
            PlistDictionary reply;
            QMutexLocker lock(&m_mutex);
            reply.insert(QStringLiteral("BUID"), m_buid);
            lock.unlock();
            sendTo(fd, reply, tag);
        } else if (type == QLatin1String("ReadPairRecord")) {
            const QString id = request.value(QStringLiteral("PairRecordID")).toString().value_or(QString());
            QMutexLocker lock(&m_mutex);
            if (m_pairRecords.contains(id)) {
                PlistDictionary reply;
                reply.insert(QStringLiteral("PairRecordData"), m_pairRecords.value(id));
                lock.unlock();
                sendTo(fd, reply, tag);
            } else {
                lock.unlock();
                sendTo(fd, result(2), tag);
            }
        } else if (type == QLatin1String("Listen")) {
            sendTo(fd, result(0), tag);
            QList<Device> devices;
            {
                QMutexLocker lock(&m_mutex);
                m_listeners.insert(fd);
                devices = m_devices;
            }
            for (const Device& device : devices)
                sendTo(fd, attachedMessage(device), 0);
        } else if (type == QLatin1String("Connect")) {
            const qint64 id = request.value(QStringLiteral("DeviceID")).toInteger().value_or(-1);
            const qint64 portNumber = request.value(QStringLiteral("PortNumber")).toInteger().value_or(0);
            const quint16 port = qFromBigEndian<quint16>(quint16(portNumber));
            bool known = false;
            bool echo = false;
            std::function<void(int)> handler;
            {
                QMutexLocker lock(&m_mutex);
                m_connectPorts.append(portNumber);
                for (const Device& device : std::as_const(m_devices))
                    known = known || qint64(device.deviceID) == id;
                echo = m_echoPorts.contains(port);
                handler = m_deviceHandlers.value({quint32(id), port});
                if (!handler)
                    handler = m_handlers.value(port);
                if (known && handler)
                    ++m_handing;
            }
            if (!known) {
                sendTo(fd, result(2), tag);
            } else if (!echo && !handler) {
                sendTo(fd, result(3), tag);
            } else {
                if (!handler)
                    ++m_echoConnections; // counted before the reply, so a client that saw Result 0 sees the count
                sendTo(fd, result(0), tag);
                if (handler) {
                    {
                        QMutexLocker lock(&m_mutex);
                        m_openFds.remove(fd);
                    }
                    handler(fd);
                    {
                        QMutexLocker lock(&m_mutex);
                        --m_handing;
                    }
                    m_handed.notify_all();
                    keepOpen = true;
                    break;
                }
                char buffer[16384];
                for (;;) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    if (!writeAll(fd, QByteArray(buffer, int(n))))
                        break;
                }
                break;
            }
        } else {
            sendTo(fd, result(1), tag);
        }
    }
    if (keepOpen)
        return;
    QMutexLocker lock(&m_mutex);
    m_listeners.remove(fd);
    m_openFds.remove(fd);
    ::close(fd);
}

void FakeUsbmuxd::attach(const Device& device)
{
    QMutexLocker lock(&m_mutex);
    m_devices.append(device);
    for (int fd : std::as_const(m_listeners))
        sendTo(fd, attachedMessage(device), 0);
}

void FakeUsbmuxd::detach(quint32 deviceID)
{
    QMutexLocker lock(&m_mutex);
    m_devices.removeIf([&](const Device& d) { return d.deviceID == deviceID; });
    PlistDictionary message;
    message.insert(QStringLiteral("DeviceID"), qint64(deviceID));
    message.insert(QStringLiteral("MessageType"), QStringLiteral("Detached"));
    for (int fd : std::as_const(m_listeners))
        sendTo(fd, message, 0);
}

void FakeUsbmuxd::addEchoPort(quint16 port)
{
    QMutexLocker lock(&m_mutex);
    m_echoPorts.insert(port);
}

void FakeUsbmuxd::addHandledPort(quint16 port, std::function<void(int)> handler)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.insert(port, std::move(handler));
}

void FakeUsbmuxd::addHandledPort(quint32 deviceID, quint16 port, std::function<void(int)> handler)
{
    QMutexLocker lock(&m_mutex);
    m_deviceHandlers.insert({deviceID, port}, std::move(handler));
}

void FakeUsbmuxd::forget(quint32 deviceID)
{
    bool attached = false;
    {
        QMutexLocker lock(&m_mutex);
        for (const Device& device : std::as_const(m_devices))
            attached = attached || device.deviceID == deviceID;
    }
    if (attached)
        detach(deviceID);
    QMutexLocker lock(&m_mutex);
    for (auto it = m_deviceHandlers.begin(); it != m_deviceHandlers.end();)
        it = it.key().first == deviceID ? m_deviceHandlers.erase(it) : std::next(it);
    m_handed.wait(m_mutex, [this] { return m_handing == 0; });
}

void FakeUsbmuxd::setBUID(const QString& buid)
{
    QMutexLocker lock(&m_mutex);
    m_buid = buid;
}

void FakeUsbmuxd::setPairRecord(const QString& udid, const QByteArray& plist)
{
    QMutexLocker lock(&m_mutex);
    m_pairRecords.insert(udid, plist);
}

void FakeUsbmuxd::setSilent(bool silent)
{
    QMutexLocker lock(&m_mutex);
    m_silent = silent;
}

QList<PlistDictionary> FakeUsbmuxd::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<qint64> FakeUsbmuxd::connectPortNumbers() const
{
    QMutexLocker lock(&m_mutex);
    return m_connectPorts;
}

} // namespace orvex::test
