#include "Orvex/Inspector/AddWiFiAndroidSheet.h"

#include "Orvex/Inspector/RowLook.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Targets/AdbRunner.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {
bool isPortNumber(const QString& text)
{
    const std::optional<qint64> port = AddWiFiAndroidSheet::wholeNumber(text);
    return port && *port >= 1 && *port <= 65535;
}

// The host goes to adb as one argument: one that begins with "-" would be read as an option, and one with white
// space inside is no address. What else an address may hold AdbRunner checks before it runs adb.
bool isAcceptableHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith(u'-'))
        return false;
    for (QChar c : host) {
        if (c.isSpace())
            return false;
    }
    return true;
}

// adb pairing codes are six digits; anything else would only be refused by the device after a round trip.
bool isPairingCode(const QString& code)
{
    static const QRegularExpression sixDigits(u"^[0-9]{6}$"_s);
    return sixDigits.match(code).hasMatch();
}

QString messageOf(const std::exception& error)
{
    if (const auto* orvexError = dynamic_cast<const OrvexError*>(&error))
        return orvexError->userMessage();
    return QString::fromLocal8Bit(error.what());
}
} // namespace

QString AddWiFiAndroidSheet::toRaw(Mode mode)
{
    return mode == Mode::firstTimePair ? u"首次配對"_s : u"重新連線"_s;
}

std::optional<qint64> AddWiFiAndroidSheet::wholeNumber(const QString& text)
{
    static const QRegularExpression form(u"^[+-]?[0-9]+$"_s);
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

AddWiFiAndroidSheet::AddWiFiAndroidSheet(std::function<void()> onClose,
                                         std::function<QCoro::Task<void>()> onSuccess, QObject* parent)
    : QObject(parent), m_onClose(std::move(onClose)), m_onSuccess(std::move(onSuccess))
{
}

template<class T>
void AddWiFiAndroidSheet::assign(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void AddWiFiAndroidSheet::setMode(Mode mode)
{
    if (!m_isWorking)
        assign(m_mode, mode);
}

void AddWiFiAndroidSheet::setHost(const QString& host)
{
    if (!m_isWorking)
        assign(m_host, host);
}

void AddWiFiAndroidSheet::setPairPort(const QString& port)
{
    if (!m_isWorking)
        assign(m_pairPort, port);
}

void AddWiFiAndroidSheet::setPairCode(const QString& code)
{
    if (!m_isWorking)
        assign(m_pairCode, code);
}

void AddWiFiAndroidSheet::setConnectPort(const QString& port)
{
    if (!m_isWorking)
        assign(m_connectPort, port);
}

QStringList AddWiFiAndroidSheet::helpTexts() const
{
    if (m_mode == Mode::firstTimePair)
        return {u"裝置端：開發者選項 → 無線偵錯 → 與電腦配對 → 以配對碼配對裝置。對照螢幕上 IP、配對 port、配對碼填入。"_s,
                u"連線 port 是無線偵錯主畫面顯示的 port（與配對 port 不同），預設 5555。"_s};
    return {u"已配對裝置或 Android 10 tcpip 模式：只需 IP + 連線 port。"_s,
            u"Android 10 需先 USB 連線後跑 `adb tcpip 5555`。"_s};
}

QString AddWiFiAndroidSheet::primaryButtonTitle() const
{
    return m_mode == Mode::firstTimePair ? u"配對並連線"_s : u"連線"_s;
}

bool AddWiFiAndroidSheet::isInputAcceptable() const
{
    if (!isAcceptableHost(trimmedOfSpaces(m_host)) || !isPortNumber(m_connectPort))
        return false;
    if (m_mode == Mode::firstTimePair)
        return isPortNumber(m_pairPort) && isPairingCode(m_pairCode);
    return true;
}

void AddWiFiAndroidSheet::fail(const QString& message)
{
    m_errorMessage = message;
    m_isWorking = false;
    Q_EMIT changed();
}

QCoro::Task<void> AddWiFiAndroidSheet::submit()
{
    if (m_isWorking)
        co_return;
    QPointer<AddWiFiAndroidSheet> self(this);
    m_errorMessage.reset();
    m_isWorking = true;
    Q_EMIT changed();

    const QString host = trimmedOfSpaces(m_host);
    const Mode mode = m_mode;
    const QString code = m_pairCode;
    const std::optional<qint64> connectPort = wholeNumber(m_connectPort);
    if (!connectPort) {
        fail(u"連線 port 格式不正確"_s);
        co_return;
    }
    if (mode == Mode::firstTimePair) {
        const std::optional<qint64> pairPort = wholeNumber(m_pairPort);
        if (!pairPort) {
            fail(u"配對 port 格式不正確"_s);
            co_return;
        }
        std::optional<QString> failure;
        try {
            co_await AdbRunner::pair(host, *pairPort, code);
        } catch (const std::exception& error) {
            failure = messageOf(error);
        }
        if (!self)
            co_return;
        if (failure) {
            fail(*failure);
            co_return;
        }
    }
    {
        std::optional<QString> failure;
        try {
            co_await AdbRunner::connect(host, *connectPort);
        } catch (const std::exception& error) {
            failure = messageOf(error);
        }
        if (!self)
            co_return;
        if (failure) {
            fail(*failure);
            co_return;
        }
    }
    // Local copies: the owner may destroy the sheet from either handler, and a coroutine lambda's captures live
    // in the function object, which must outlive the task it started.
    const std::function<QCoro::Task<void>()> onSuccess = m_onSuccess;
    const std::function<void()> onClose = m_onClose;
    if (onSuccess) {
        // The device is connected; a failing follow-up (the list refresh) must not hold the sheet open.
        try {
            co_await onSuccess();
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
    }
    if (onClose)
        onClose();
    if (!self)
        co_return;
    m_isWorking = false;
    Q_EMIT changed();
}

void AddWiFiAndroidSheet::cancel()
{
    const std::function<void()> onClose = m_onClose;
    if (!m_isWorking && onClose)
        onClose();
}

} // namespace orvex
