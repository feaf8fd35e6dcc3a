// adb and emulator commands: argument arrays (never a shell), fixed time-outs, and the marker texts by which
// the tools' answers are judged.
#include "Orvex/Targets/AdbRunner.h"

#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Targets/AndroidPlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace orvex {

namespace {

QMutex s_candidatesMutex;
std::optional<QStringList> s_systemCandidatesOverride;

// The fixed places after the two SDK variables: the original's (kept, /usr/local/bin is as plausible here),
// then where Linux users and Debian put adb.
QStringList systemCandidates()
{
    QMutexLocker lock(&s_candidatesMutex);
    if (s_systemCandidatesOverride)
        return *s_systemCandidatesOverride;
    const QString home = QDir::homePath();
    return {home + u"/Library/Android/sdk/platform-tools/adb"_s,
            u"/usr/local/bin/adb"_s,
            u"/opt/homebrew/bin/adb"_s,
            home + u"/Android/Sdk/platform-tools/adb"_s,
            u"/usr/lib/android-sdk/platform-tools/adb"_s,
            u"/usr/bin/adb"_s};
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A decimal integer: optional sign, then digits only, within the signed 64-bit range.
std::optional<qint64> parseStrictInt64(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    qsizetype i = 0;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so the most negative value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

QStringList nonEmptyTrimmedLines(const QString& text)
{
    QStringList lines;
    for (const QString& rawLine : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

QString requireAdb()
{
    const auto adb = AdbRunner::locateAdb();
    if (!adb)
        throw AndroidPlatformError::adbNotFound();
    return *adb;
}

QStringList withSerial(const QString& serial, QStringList arguments)
{
    arguments.prepend(serial);
    arguments.prepend(u"-s"_s);
    return arguments;
}

// getprop that counts a missing adb or any failure as an empty answer (the AVD-name and boot-wait polls).
QCoro::Task<QString> getpropOrEmpty(QString property, QString serial)
{
    try {
        const QString value = co_await AdbRunner::getprop(property, serial);
        co_return value;
    } catch (const std::exception&) {
        co_return QString();
    }
}

} // namespace

AdbRunner::ScopedSystemCandidates::ScopedSystemCandidates(QStringList paths)
{
    QMutexLocker lock(&s_candidatesMutex);
    m_previous = s_systemCandidatesOverride;
    s_systemCandidatesOverride = std::move(paths);
}

AdbRunner::ScopedSystemCandidates::~ScopedSystemCandidates()
{
    QMutexLocker lock(&s_candidatesMutex);
    s_systemCandidatesOverride = m_previous;
}

QStringList AdbRunner::adbCandidates()
{
    QStringList candidates;
    for (const char* variable : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            candidates << value + u"/platform-tools/adb"_s;
    }
    candidates << systemCandidates();
    return candidates;
}

std::optional<QString> AdbRunner::locateAdb()
{
    for (const QString& candidate : adbCandidates()) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> AdbRunner::locateEmulator()
{
    const auto adb = locateAdb();
    if (!adb)
        return std::nullopt;
    // adb lives in <sdk>/platform-tools; the emulator in <sdk>/emulator.
    QStringList components = adb->split(u'/');
    components.removeLast();
    if (!components.isEmpty())
        components.removeLast();
    const QString path = components.join(u'/') + u"/emulator/emulator"_s;
    if (isExecutableFile(path))
        return path;
    return std::nullopt;
}

QList<AdbRunner::AdbDevice> AdbRunner::parseDevices(const QString& output)
{
    QList<AdbDevice> devices;
    for (const QString& rawLine : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u"List of devices"_s) || line.startsWith(u'*'))
            continue;
        // adb -l separates its columns with runs of spaces; a tab is part of a field.
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        AdbDevice device{fields[0], fields[1], std::nullopt};
        for (qsizetype i = 2; i < fields.size(); ++i) {
            if (fields[i].startsWith(u"model:"_s)) {
                device.model = fields[i].mid(6).replace(u'_', u' ');
                break;
            }
        }
        devices << device;
    }
    return devices;
}

std::optional<AdbRunner::TovrinVersion> AdbRunner::parseTovrinVersion(const QString& output)
{
    std::optional<qint64> code;
    std::optional<QString> name;
    for (const QString& rawLine : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (!code && line.startsWith(u"versionCode="_s)) {
            // "versionCode=7 minSdk=26 targetSdk=34": the number before the first blank.
            const QStringList parts = line.mid(12).split(u' ', Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                code = parseStrictInt64(parts.first());
        }
        if (!name && line.startsWith(u"versionName="_s))
            name = line.mid(12).trimmed();
        if (code && name)
            break;
    }
    if (!code || !name || name->isEmpty())
        return std::nullopt;
    return TovrinVersion{*code, *name};
}

std::optional<qint64> AdbRunner::parseAvdApiLevel(const QString& configText)
{
    for (const QString& rawLine : configText.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(u"target="_s))
            continue;
        // Only the first target line counts, whether it parses or not.
        const QString value = line.mid(line.indexOf(u'=') + 1);
        const qsizetype at = value.indexOf(u"android-"_s);
        if (at < 0)
            return std::nullopt;
        return parseStrictInt64(QStringView(value).mid(at + 8));
    }
    return std::nullopt;
}

AdbRunner::AvdInfo AdbRunner::avdInfo(const QString& avdName)
{
    QFile file(QDir::homePath() + u"/.android/avd/"_s + avdName + u".avd/config.ini"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {avdName, std::nullopt};
    return {avdName, parseAvdApiLevel(QString::fromUtf8(file.readAll()))};
}

QString AdbRunner::coordinateText(double degrees)
{
    return formatFixed(degrees, 6);
}

QStringList AdbRunner::setLocationArguments(const QString& serial, double latitude, double longitude)
{
    return withSerial(serial, {u"shell"_s, u"am"_s, u"broadcast"_s,
                               u"-n"_s, QString::fromLatin1(tovrinReceiver), u"-a"_s,
                               QString::fromLatin1(setLocationAction), u"--ed"_s, u"lat"_s,
                               coordinateText(latitude), u"--ed"_s, u"lng"_s,
                               coordinateText(longitude)});
}

QStringList AdbRunner::clearLocationArguments(const QString& serial)
{
    return withSerial(serial, {u"shell"_s, u"am"_s, u"broadcast"_s,
                               u"-n"_s, QString::fromLatin1(tovrinReceiver), u"-a"_s,
                               QString::fromLatin1(clearLocationAction)});
}

QStringList AdbRunner::startAppArguments(const QString& serial)
{
    return withSerial(serial, {u"shell"_s, u"am"_s, u"start"_s,
                               u"-n"_s, QString::fromLatin1(tovrinActivity)});
}

void AdbRunner::validateHost(const QString& host)
{
    // Letters, digits and the punctuation of host names and IPv4/IPv6 addresses (with brackets and a scope).
    static const QRegularExpression allowed(u"^[A-Za-z0-9.:%\\[\\]-]+$"_s);
    if (host.isEmpty() || host.startsWith(u'-') || host.size() > 253 || !allowed.match(host).hasMatch())
        throw AndroidPlatformError::invalidWiFiInput(u"IP 位址格式不正確（"_s + host
                                                     + u"）"_s);
}

void AdbRunner::validatePort(qint64 port)
{
    if (port < 1 || port > 65535)
        throw AndroidPlatformError::invalidWiFiInput(u"port 須介於 1 到 65535（"_s
                                                     + QString::number(port) + u"）"_s);
}

void AdbRunner::validatePairingCode(const QString& code)
{
    static const QRegularExpression sixDigits(u"^[0-9]{6}$"_s);
    if (!sixDigits.match(code).hasMatch())
        throw AndroidPlatformError::invalidWiFiInput(u"配對碼須為 6 位數字"_s);
}

QCoro::Task<std::optional<QString>> AdbRunner::getState(QString serial)
{
    const auto adb = locateAdb();
    if (!adb)
        co_return std::nullopt;
    try {
        const QStringList arguments = withSerial(serial, {u"get-state"_s});
        const ProcessResult result = co_await ProcessRunner::run(*adb, arguments, 5);
        if (result.exitCode != 0)
            co_return std::nullopt;
        co_return result.stdout.trimmed();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<AdbRunner::AdbDevice>> AdbRunner::listDevices()
{
    const QString adb = requireAdb();
    const QStringList arguments{u"devices"_s, u"-l"_s};
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 5);
    const QList<AdbDevice> devices = parseDevices(output);
    qCDebug(lcDevice).noquote() << u"adb devices -l 解析到 %1 台裝置"_s.arg(devices.size());
    co_return devices;
}

QCoro::Task<QString> AdbRunner::getprop(QString property, QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments = withSerial(serial, {u"shell"_s, u"getprop"_s, property});
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 5);
    co_return output.trimmed();
}

QCoro::Task<std::optional<QString>> AdbRunner::getAvdNameForSerial(QString serial, Clock& clock)
{
    // Newer emulators publish the AVD name as a boot property; older ones only answer on the console.
    for (const char* property : {"ro.boot.qemu.avd_name", "ro.kernel.qemu.avd_name"}) {
        const QString name = QString::fromLatin1(property);
        const QString answer = co_await getpropOrEmpty(name, serial);
        if (!answer.trimmed().isEmpty())
            co_return answer.trimmed();
    }
    const auto adb = locateAdb();
    if (!adb)
        co_return std::nullopt;
    // The console answers late while the emulator is still coming up, so it is asked a few times.
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            const QStringList arguments = withSerial(serial, {u"emu"_s, u"avd"_s, u"name"_s});
            const ProcessResult result = co_await ProcessRunner::run(*adb, arguments, 5);
            if (result.exitCode == 0) {
                for (const QString& line : nonEmptyTrimmedLines(result.stdout)) {
                    if (line != u"OK"_s)
                        co_return line;
                }
            }
            qCDebug(lcDevice).noquote() << u"getAvdNameForSerial(%1) attempt %2 rc=%3 stdout='%4'"_s
                                               .arg(serial, QString::number(attempt),
                                                    QString::number(result.exitCode), result.stdout);
        } catch (const std::exception& error) {
            qCDebug(lcDevice).noquote() << u"getAvdNameForSerial(%1) attempt %2 error: %3"_s
                                               .arg(serial, QString::number(attempt),
                                                    QString::fromUtf8(error.what()));
        }
        if (attempt < attempts)
            co_await clock.sleep(1);
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> AdbRunner::listAvds()
{
    const auto emulator = locateEmulator();
    if (!emulator)
        co_return QStringList();
    try {
        const QStringList arguments{u"-list-avds"_s};
        const QString output = co_await ProcessRunner::runForOutput(*emulator, arguments, 10);
        co_return nonEmptyTrimmedLines(output);
    } catch (const std::exception& error) {
        qCCritical(lcDevice).noquote() << u"emulator -list-avds 失敗：%1"_s.arg(QString::fromUtf8(error.what()));
        co_return QStringList();
    }
}

QCoro::Task<bool> AdbRunner::waitForBootCompleted(QString serial, int budgetSeconds, Clock& clock)
{
    const double deadline = clock.now() + budgetSeconds;
    while (clock.now() < deadline) {
        const QString property = u"sys.boot_completed"_s;
        const QString answer = co_await getpropOrEmpty(property, serial);
        if (answer.trimmed() == u"1"_s)
            co_return true;
        co_await clock.sleep(2);
    }
    co_return false;
}

QCoro::Task<void> AdbRunner::pair(QString host, qint64 port, QString code)
{
    validateHost(host);
    validatePort(port);
    validatePairingCode(code);
    const QString adb = requireAdb();
    const QString target = host + u':' + QString::number(port);
    const QStringList arguments{u"pair"_s, target, code};
    const ProcessResult result = co_await ProcessRunner::run(adb, arguments, 15);
    const QString output = result.stdout + u'\n' + result.stderr;
    if (output.toLower().contains(u"successfully paired"_s)) {
        qCInfo(lcDevice).noquote() << u"adb pair 完成：%1"_s.arg(target);
        co_return;
    }
    throw AndroidPlatformError::wifiPairFailed(output.trimmed());
}

QCoro::Task<void> AdbRunner::connect(QString host, qint64 port)
{
    validateHost(host);
    validatePort(port);
    const QString adb = requireAdb();
    const QString target = host + u':' + QString::number(port);
    const QStringList arguments{u"connect"_s, target};
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 10);
    // adb reports a refused connection with exit status 0; only the text tells.
    const QString lower = output.toLower();
    for (const char* marker : {"failed to connect", "unable to connect", "cannot connect"}) {
        if (lower.contains(QLatin1String(marker)))
            throw AndroidPlatformError::wifiConnectFailed(output.trimmed());
    }
    qCInfo(lcDevice).noquote() << u"adb connect 完成：%1"_s.arg(target);
}

QCoro::Task<bool> AdbRunner::isTovrinInstalled(QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments =
        withSerial(serial, {u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s, QString::fromLatin1(tovrinPackage)});
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 5);
    co_return output.contains(u"package:"_s + QString::fromLatin1(tovrinPackage));
}

QCoro::Task<void> AdbRunner::installApk(QString serial, QString apkPath, double timeoutSeconds)
{
    const QString adb = requireAdb();
    const QStringList arguments = withSerial(serial, {u"install"_s, u"-r"_s, apkPath});
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, timeoutSeconds);
    if (!output.toLower().contains(u"success"_s))
        throw AndroidPlatformError::commandFailed(u"adb install 失敗："_s + output);
    qCInfo(lcDevice).noquote() << u"APK 安裝成功：%1 → %2"_s.arg(apkPath, serial);
}

QCoro::Task<std::optional<AdbRunner::TovrinVersion>> AdbRunner::installedTovrinVersion(QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments =
        withSerial(serial, {u"shell"_s, u"dumpsys"_s, u"package"_s, QString::fromLatin1(tovrinPackage)});
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 10);
    co_return parseTovrinVersion(output);
}

QCoro::Task<bool> AdbRunner::hasMockLocationPermission(QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments = withSerial(serial, {u"shell"_s, u"appops"_s, u"get"_s, QString::fromLatin1(tovrinPackage),
                                                      QString::fromLatin1(mockLocationOp)});
    const QString output = co_await ProcessRunner::runForOutput(adb, arguments, 5);
    co_return output.contains(u"MOCK_LOCATION: allow"_s);
}

QCoro::Task<void> AdbRunner::grantMockLocation(QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments = withSerial(serial, {u"shell"_s, u"appops"_s, u"set"_s, QString::fromLatin1(tovrinPackage),
                                                      QString::fromLatin1(mockLocationOp), u"allow"_s});
    co_await ProcessRunner::runForOutput(adb, arguments, 10);
    qCInfo(lcDevice).noquote() << u"已授權 mock_location：%1"_s.arg(serial);
}

QCoro::Task<void> AdbRunner::clearLocation(QString serial)
{
    const QString adb = requireAdb();
    const QStringList arguments = clearLocationArguments(serial);
    const ProcessResult result = co_await ProcessRunner::run(adb, arguments, 10);
    checkBroadcastResult(result);
}

void AdbRunner::checkBroadcastResult(const ProcessResult& result)
{
    if (result.exitCode == 0) {
        if (result.stdout.contains(u"Broadcast completed: result=0"_s))
            return;
        throw AndroidPlatformError::broadcastFailed(u"Receiver 沒收到 broadcast（stdout: "_s
                                                    + result.stdout.left(200) + u")"_s);
    }
    throw AndroidPlatformError::broadcastFailed(
        !result.stderr.isEmpty() ? result.stderr
                                        : u"exit "_s + QString::number(result.exitCode));
}

} // namespace orvex
