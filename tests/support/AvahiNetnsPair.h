// Two private network namespaces joined by a veth pair, each with its own system bus and avahi-daemon (started
// through mdns-netns.sh), so Bonjour services announced on side A can be browsed from side B exactly as on a real
// link, without touching the machine's network or its own daemon. Needs root and avahi-daemon, avahi-utils,
// dbus-daemon and iproute2; `skipReason()` says what is missing.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace orvex::test {

class AvahiNetnsPair {
public:
    AvahiNetnsPair();
    ~AvahiNetnsPair();
    AvahiNetnsPair(const AvahiNetnsPair&) = delete;
    AvahiNetnsPair& operator=(const AvahiNetnsPair&) = delete;

    static QString skipReason();

    // Creates both sides and waits until both daemons run; false (with `error()`) when it cannot.
    bool up();
    void down();

    // The D-Bus address of a side's private system bus ('a' or 'b'): one per process, the same for every pair it
    // brings up, since libdbus reads the system bus address once per process. A process that points its system bus
    // there before its first Bonjour call keeps away from the machine's own daemon until a pair is up.
    static QString busAddress(char side);
    // The namespace and the veth end of side B (where the browsing test runs).
    QString namespaceB() const { return m_nsB; }
    // Where side A's namespace can be joined (setns), for a device whose ports listen there.
    QString namespacePathA() const { return QStringLiteral("/run/netns/") + m_nsA; }
    QString interfaceB() const { return m_vethB; }
    QString interfaceA() const { return m_vethA; }
    // The host names the two daemons announce (without ".local").
    static QString hostNameA() { return QStringLiteral("peer-a"); }

    // Runs avahi-publish with `arguments` against side A's daemon until `down()`; waits for it to say the record is
    // established. False (with `error()`) when it does not.
    bool publishOnA(const QStringList& arguments);

    // Moves the calling thread into side B's network namespace (threads it starts later follow), and back.
    bool enterB();
    void leaveB();

    QString error() const { return m_error; }

private:
    static QString stateFolder();

    QString m_dir;
    QString m_nsA, m_nsB, m_vethA, m_vethB;
    bool m_up = false;
    int m_savedNetns = -1;
    std::vector<pid_t> m_publishers;
    QString m_error;
};

} // namespace orvex::test
