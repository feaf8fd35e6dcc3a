// A private Secret Service for tests: a D-Bus session bus of this test process with an unlocked gnome-keyring on
// it, in a temporary home, so secret-store tests never read or write the developer's own keyring.
#pragma once

#include <QString>

namespace orvex::testsupport {

class PrivateSecretService {
public:
    // Starts the bus and the keyring on first use and points this process's DBUS_SESSION_BUS_ADDRESS at it
    // (before any libsecret call, which keeps the first bus it sees). Returns false with the reason when
    // dbus-daemon or gnome-keyring-daemon is missing or does not come up; the test then skips.
    // Both daemons are stopped when the application object goes away, and die with the test process.
    static bool ensureRunning(QString* whyNot);

    // The bus address, once running.
    static QString busAddress();
    // The keyring daemon's process id, once running (0 otherwise): a test stops it (SIGSTOP) to stand for a
    // keyring that waits for its password, or a service that has hung.
    static qint64 keyringProcessId();

    // Locks the default collection, as a screen lock or the user does: reads and writes then fail once the keyring's
    // prompt is dismissed (there is no prompter here). `unlock` opens it again with the test password. Both false
    // with the reason when the keyring refused.
    static bool lock(QString* whyNot = nullptr);
    static bool unlock(QString* whyNot = nullptr);
    // Ends the keyring daemon and starts a new one on the same bus and files (with a new bus name), as a desktop does
    // when its keyring crashed or was restarted. `locked`: the new daemon is not given the password, as a desktop
    // that logs in without one (automatic or fingerprint login) leaves it; `unlock` opens it later. False with the
    // reason when it did not come back.
    enum class KeyringStart { unlocked, locked };
    static bool restartKeyring(QString* whyNot = nullptr, KeyringStart start = KeyringStart::unlocked);
};

} // namespace orvex::testsupport
