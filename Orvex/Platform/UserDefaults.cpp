#include "Orvex/Platform/UserDefaults.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace orvex {

// The file's run of failed writes, written on its writer's thread and read on the GUI thread. The panel hears of a
// run once when it starts and once when it ends, however many writes fail in between.
struct UserDefaults::FailureRecord {
    explicit FailureRecord(QString fileName) : fileName(std::move(fileName)) {}

    void succeeded()
    {
        std::lock_guard lock(mutex);
        if (!failure)
            return;
        failure.reset();
        LogPanelRelay::info(lcGeneral(), QStringLiteral("%1 已恢復寫入，先前未能儲存的設定已寫入磁碟").arg(fileName));
    }

    void failed(const WriteFailure& why)
    {
        std::lock_guard lock(mutex);
        const bool first = !failure;
        failure = why;
        if (first)
            LogPanelRelay::warn(lcGeneral(),
                                QStringLiteral("無法寫入 %1：%2；設定的變更只保留在這次執行中，下次儲存時會再寫入。解決方式：%3")
                                    .arg(fileName, why.cause, why.remedy));
        else
            qCWarning(lcGeneral).noquote() << QStringLiteral("無法寫入 %1：%2").arg(fileName, why.cause);
    }

    const QString fileName;
    mutable std::mutex mutex;
    std::optional<WriteFailure> failure;
};

UserDefaults::UserDefaults(QString filePath, QObject* parent) : QObject(parent), m_filePath(std::move(filePath))
{
    const QFileInfo info(m_filePath);
    removeStaleTemporaryFiles(info.absolutePath(), {info.fileName()});
    // A FIFO, a device or a huge file at this name must not hang or exhaust the start: it is refused and set aside
    // like a damaged file.
    const DataFileContents contents = readDataFile(m_filePath, kSmallDataFileSizeLimit);
    if (contents.status == DataFileContents::Status::read) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(contents.bytes, &error);
        if (document.isObject()) {
            m_values = document.object();
        } else {
            const QString problem = document.isNull() ? QStringLiteral("無法解碼（%1）").arg(error.errorString())
                                                      : QStringLiteral("內容不是設定的物件");
            qCWarning(lcGeneral).noquote() << QStringLiteral("設定檔 %1 %2").arg(m_filePath, problem);
            setAsideDamagedFile(problem);
        }
    } else if (contents.status == DataFileContents::Status::refused) {
        qCWarning(lcGeneral).noquote() << QStringLiteral("設定檔 %1 無法讀取：%2").arg(m_filePath, contents.problem);
        setAsideDamagedFile(contents.problem);
    }
    // At most about one disk write a second however fast settings change (a slider drags through many values). The
    // write itself waits for the disk (fsync), so it runs on the file's writer thread: a zoom or a pan that stores
    // the map's region must not hold the window for as long as the disk is busy.
    m_writer = SerialFileWriter::forPath(m_filePath);
    m_failure = std::make_shared<FailureRecord>(info.fileName());
    m_lastSave = QtFuture::makeReadyFuture(true);
    m_slowWrite.setSingleShot(true);
    connect(&m_slowWrite, &QTimer::timeout, this, &UserDefaults::watchSlowWrite);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(1000);
    connect(&m_writeTimer, &QTimer::timeout, this, &UserDefaults::writeInBackground);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { flushUntil(std::chrono::steady_clock::now() + kExitWriteWait); });
}

UserDefaults::~UserDefaults()
{
    flush();
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* instance = new UserDefaults(AppPaths::configDirectory() + QStringLiteral("/defaults.json"));
    return *instance;
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

bool UserDefaults::contains(const QString& key) const
{
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    return m_values.keys();
}

void UserDefaults::setBool(const QString& key, bool value) { store(key, QJsonValue(value)); }
void UserDefaults::setInteger(const QString& key, qint64 value) { store(key, QJsonValue(value)); }
void UserDefaults::setString(const QString& key, const QString& value) { store(key, QJsonValue(value)); }
void UserDefaults::setStringList(const QString& key, const QStringList& value)
{
    store(key, QJsonArray::fromStringList(value));
}

void UserDefaults::setDouble(const QString& key, double value)
{
    if (!std::isfinite(value)) {
        qCWarning(lcGeneral, "refusing to store a non-finite value for %s", qPrintable(key));
        return;
    }
    store(key, QJsonValue(value));
}

void UserDefaults::remove(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    scheduleWrite();
    Q_EMIT valueChanged(key);
}

void UserDefaults::store(const QString& key, const QJsonValue& value)
{
    if (m_values.contains(key) && m_values.value(key) == value)
        return;
    m_values.insert(key, value);
    scheduleWrite();
    Q_EMIT valueChanged(key);
}

void UserDefaults::scheduleWrite()
{
    m_dirty = true;
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

// The settings start from their defaults, but the user's damaged file is kept beside the new one for a look or a
// repair, like the data files. If it cannot be moved, it is not overwritten either.
void UserDefaults::setAsideDamagedFile(const QString& problem)
{
    const QString target = setDataFileAside(m_filePath, QDateTime::currentDateTime());
    m_damagedAtStart = DamagedFile{problem, target.isEmpty() ? QString() : QFileInfo(m_filePath).dir().filePath(target)};
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcGeneral(),
                            QStringLiteral("設定檔 %1 已損壞且無法移開，本次改用預設設定，變更不會寫入該檔；"
                                           "請檢查該檔所在資料夾的權限，或自行移開該檔後重新啟動 Orvex")
                                .arg(m_filePath));
        m_keepDamagedFile = true;
        return;
    }
    LogPanelRelay::warn(lcGeneral(), QStringLiteral("設定檔 %1 已損壞，已改用預設設定；原檔保留為 %2")
                                         .arg(QFileInfo(m_filePath).fileName(), target));
}

QString UserDefaults::fileName() const
{
    return QFileInfo(m_filePath).fileName();
}

std::optional<WriteFailure> UserDefaults::saveFailure() const
{
    std::lock_guard lock(m_failure->mutex);
    return m_failure->failure;
}

QFuture<bool> UserDefaults::save()
{
    return writeInBackground();
}

QFuture<bool> UserDefaults::writeInBackground()
{
    m_writeTimer.stop();
    // A write that failed is tried again with the next one, as the file does not hold what is in memory.
    if ((!m_dirty && !saveFailure()) || m_keepDamagedFile)
        return m_lastSave;
    // One already on its way with the same values: a second one would only queue behind the stalled disk.
    if (!m_dirty && !m_lastSave.isFinished())
        return m_lastSave;
    m_dirty = false;
    // What the user chose to leave was the write then running; this one is waited for like any.
    m_leftAtExit = false;
    const bool wasIdle = m_lastSave.isFinished();
    // The values are an implicitly shared snapshot: a change made meanwhile detaches from it, never writes into it.
    m_lastSave = m_writer->submit([path = m_filePath, values = m_values, record = m_failure] {
        try {
            writeFileAtomically(path, QJsonDocument(values).toJson(QJsonDocument::Indented));
            record->succeeded();
            return true;
        } catch (const AtomicWriteError& error) {
            record->failed(writeFailureFor(error.errorCode()));
            return false;
        }
    });
    // A stall counts from the first write the disk sat on, not from the newest one queued behind it.
    if (wasIdle)
        m_slowWrite.start(m_slowWriteMs);
    return m_lastSave;
}

void UserDefaults::watchSlowWrite()
{
    if (m_lastSave.isFinished())
        return;
    // Nothing else would say it: the settings look changed, and the disk has not taken them. Once per stall, and the
    // landing is told too, so the panel never keeps a stall that is over.
    if (!m_slowWriteTold) {
        m_slowWriteTold = true;
        LogPanelRelay::warn(lcGeneral(),
                            QStringLiteral("%1 仍在寫入，磁碟遲遲沒有完成；設定的變更尚未寫入磁碟。"
                                           "解決方式：稍候片刻；外接或網路磁碟請確認仍然連線")
                                .arg(fileName()));
        m_lastSave.then(this, [this](bool written) {
            m_slowWriteTold = false;
            if (written)
                LogPanelRelay::info(lcGeneral(), QStringLiteral("%1 已寫入磁碟").arg(fileName()));
        });
    }
}

void UserDefaults::flush()
{
    writeInBackground();
    m_writer->flush();
}

bool UserDefaults::flushUntil(std::chrono::steady_clock::time_point deadline)
{
    writeInBackground();
    // The user chose to end without the write the disk sits on: it is not waited for a second time, unseen.
    if (m_leftAtExit)
        deadline = std::min(deadline, std::chrono::steady_clock::now());
    return m_writer->flushUntil(deadline).value_or(false);
}

} // namespace orvex
