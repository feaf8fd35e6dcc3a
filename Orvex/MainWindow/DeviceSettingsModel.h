// What the device settings tab binds to: the helper-app update check (its progress and last message live in the
// update service, so they outlive the window) and the reset of the iOS connection data: first the Wi-Fi host
// map, then the remote-pairing records on disk and in the secret store.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class TovrinUpdateService;
class UserPreferences;
class WiFiHostMap;

class DeviceSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool showResetConfirm READ showResetConfirm NOTIFY showResetConfirmChanged)
    Q_PROPERTY(bool isResetting READ isResetting NOTIFY isResettingChanged)

public:
    // `deletePairRecords` removes every remote-pairing record (the real one unless a test gives its own); it may
    // block on the secret store, so it runs off the GUI thread.
    DeviceSettingsModel(UserPreferences& preferences, std::shared_ptr<WiFiHostMap> wifiHostMap,
                        TovrinUpdateService& tovrinUpdateService, std::function<void()> deletePairRecords,
                        QObject* parent = nullptr);
    ~DeviceSettingsModel() override;

    UserPreferences& preferences() const { return m_preferences; }

    bool isChecking() const;
    // The last check's message, absent until a check has finished since the app started.
    std::optional<QString> checkMessage() const;
    // A forced check (the hourly cool-down does not apply); its result reaches the row through the service.
    QCoro::Task<> checkForUpdate();

    bool showResetConfirm() const { return m_showResetConfirm; }
    bool isResetting() const { return m_isResetting; }
    void requestReset();
    void cancelReset();
    // Clears the Wi-Fi host map, then deletes the pair records, both off the GUI thread and in that order.
    // A reset already running makes a second one a no-op.
    QCoro::Task<> confirmReset();

Q_SIGNALS:
    void isCheckingChanged();
    void checkMessageChanged();
    void showResetConfirmChanged();
    void isResettingChanged();

private:
    void setShowResetConfirm(bool value);
    void setResetting(bool value);

    UserPreferences& m_preferences;
    std::shared_ptr<WiFiHostMap> m_wifiHostMap;
    TovrinUpdateService& m_tovrinUpdateService;
    std::function<void()> m_deletePairRecords;
    bool m_showResetConfirm = false;
    bool m_isResetting = false;
};

} // namespace orvex
