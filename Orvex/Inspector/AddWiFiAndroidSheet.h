// The flow of adding an Android device over Wi-Fi: first-time pairing with a code (pair, then connect) or
// reconnecting a device paired before (connect only). Holds what the user typed, decides when the input is
// acceptable, runs adb through AdbRunner, and keeps failures in the sheet so the user can correct and retry.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class AddWiFiAndroidSheet : public QObject {
    Q_OBJECT
public:
    enum class Mode { firstTimePair, reconnect };
    static QString toRaw(Mode mode);  // the segment titles "首次配對", "重新連線"
    static QList<Mode> allModes() { return {Mode::firstTimePair, Mode::reconnect}; }

    // A decimal whole number: an optional sign and digits, nothing else (no spaces), within 64 bits.
    static std::optional<qint64> wholeNumber(const QString& text);

    AddWiFiAndroidSheet(std::function<void()> onClose, std::function<QCoro::Task<void>()> onSuccess,
                        QObject* parent = nullptr);

    Mode mode() const { return m_mode; }
    const QString& host() const { return m_host; }
    const QString& pairPort() const { return m_pairPort; }
    const QString& pairCode() const { return m_pairCode; }
    const QString& connectPort() const { return m_connectPort; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    void setMode(Mode mode);
    void setHost(const QString& host);
    void setPairPort(const QString& port);
    void setPairCode(const QString& code);
    void setConnectPort(const QString& port);

    // What the sheet shows for the state.
    static constexpr const char* title = "新增 Wi-Fi Android 裝置";
    static constexpr const char* cancelTitle = "取消";
    bool showsPairingFields() const { return m_mode == Mode::firstTimePair; }
    QStringList helpTexts() const;  // inline Markdown: `code` spans
    QString primaryButtonTitle() const;
    // Everything is disabled while adb runs.
    bool areControlsEnabled() const { return !m_isWorking; }
    bool isInputAcceptable() const;
    bool isPrimaryButtonEnabled() const { return !m_isWorking && isInputAcceptable(); }

    // The primary button: pairs (first-time mode) and connects, then awaits the owner's success handler and
    // closes. A failure leaves the sheet open with its message and the input as typed.
    QCoro::Task<void> submit();
    void cancel();

Q_SIGNALS:
    // Any of the state above changed.
    void changed();

private:
    template<class T>
    void assign(T& field, const T& value);
    void fail(const QString& message);

    std::function<void()> m_onClose;
    std::function<QCoro::Task<void>()> m_onSuccess;
    Mode m_mode = Mode::firstTimePair;
    QString m_host;
    QString m_pairPort;
    QString m_pairCode;
    QString m_connectPort = QStringLiteral("5555");
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
};

} // namespace orvex
