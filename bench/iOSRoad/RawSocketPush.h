// The yardstick of the location push benchmarks: the same DTX bytes one push writes, sent on a raw loopback TCP
// socket to a reader that answers one byte, measured in the whole process's CPU time.
#pragma once

#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/DeviceServices/DTXPayload.h"

#include <QString>

#include <ctime>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

inline double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The bytes of one push as the client writes them: a DTX message with the two archived doubles.
inline QByteArray locationMessageBytes()
{
    DTXMessage message;
    message.identifier = 7;
    message.channelCode = 2;
    message.expectsReply = 1;
    message.payload = DTXPayload::build(QStringLiteral("simulateLocationWithLatitude:longitude:"),
                                        {25.033964, 121.564468});
    message.payloadLength = quint32(message.payload.size());
    return message.serialize();
}

// CPU seconds per message written on a loopback TCP socket to a thread that reads it whole and answers one byte.
inline double rawSocketCpuPerPush(int pushes, QString* error)
{
    const QByteArray bytes = locationMessageBytes();
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("no loopback TCP socket");
        if (listener >= 0)
            close(listener);
        return -1;
    }
    std::thread reader([&] {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray buffer(bytes.size(), Qt::Uninitialized);
        for (int i = 0; fd >= 0 && i < pushes; ++i) {
            qsizetype got = 0;
            while (got < bytes.size()) {
                const ssize_t n = recv(fd, buffer.data() + got, size_t(bytes.size() - got), 0);
                if (n <= 0)
                    break;
                got += n;
            }
            send(fd, "k", 1, MSG_NOSIGNAL);
        }
        if (fd >= 0)
            close(fd);
    });
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const double start = processCpuSeconds();
    char answer;
    for (int i = 0; i < pushes; ++i) {
        send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        recv(fd, &answer, 1, MSG_WAITALL);
    }
    const double spent = processCpuSeconds() - start;
    close(fd);
    reader.join();
    close(listener);
    return spent / pushes;
}

} // namespace orvex::test
