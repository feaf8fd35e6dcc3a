// A TCP port of the emulated iPhone on its network side: listens on every address of a network namespace (the
// device's side of a veth link), serves each accepted connection through a callback on its own thread, and can
// refuse connections for a while as a device does whose listener comes up after it was announced.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace orvex::test {

class NetworkListener {
public:
    // `serve` takes over each accepted descriptor; it runs on the listener's thread and must not block.
    NetworkListener(QString namespacePath, std::function<void(int fd)> serve);
    ~NetworkListener();
    NetworkListener(const NetworkListener&) = delete;
    NetworkListener& operator=(const NetworkListener&) = delete;

    // Listens on [::]:0 inside the namespace; false, with the reason, when it cannot.
    bool start(QString* whyNot);
    quint16 port() const { return m_port.load(); }
    // Closes the port now (connections are refused) and listens on the same port again after `milliseconds`.
    void refuseFor(int milliseconds);
    int accepted() const { return m_accepted.load(); }

private:
    void run();
    bool listenOnPort(QString* error);

    QString m_namespacePath;
    std::function<void(int)> m_serve;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_accepted{0};
    int m_listenFd = -1; // the thread's own

    std::mutex m_mutex;
    // Set by refuseFor: the thread closes the port and notes when to reopen it.
    bool m_closeRequested = false;
    bool m_closed = false;
    std::chrono::steady_clock::time_point m_reopenAt;
    // start()'s outcome.
    bool m_started = false;
    QString m_startError;
};

} // namespace orvex::test
