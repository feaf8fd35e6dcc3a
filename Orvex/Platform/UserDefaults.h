// A typed key-value store standing in for the system's user defaults: one JSON file, written atomically,
// with a change signal per key so every observer sees every writer.
#pragma once

#include "Orvex/Platform/WriteFailure.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace orvex {

class SerialFileWriter;

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // A store over `filePath`; the file is read now and written (coalesced) after each change.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The app-wide store: <configDirectory>/defaults.json.
    static UserDefaults& standard();

    // Reading a key of another type gives nullopt, so each caller's default applies.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;   // whole JSON numbers only
    std::optional<double> doubleValue(const QString& key) const;    // any finite JSON number
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const; // arrays of strings only
    bool contains(const QString& key) const;
    QStringList keys() const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);   // non-finite values are refused (not stored)
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void remove(const QString& key);

    // Writes pending changes now and returns once the file holds them.
    void flush();
    // As `flush`, until `deadline` at the latest: a disk that sits on the write must not keep an ending app alive, and
    // the file then keeps what it held. Whether the file holds the changes. Called on quit and on SIGTERM/SIGINT,
    // `kExitWriteWait` from the start of the quit's own wait.
    bool flushUntil(std::chrono::steady_clock::time_point deadline);
    static constexpr std::chrono::seconds kExitWriteWait{2};
    QString filePath() const { return m_filePath; }
    // The file's name, as the user is told it ("defaults.json").
    QString fileName() const;

    // The settings are the user's work like the data files: a write that fails or that the disk sits on is told in
    // the log panel, and whoever ends the run can wait for it and ask about it.
    // Hands the changes not yet written (or those a failed write left out) to the writer at once; the last write.
    QFuture<bool> save();
    // The last write asked for: unfinished while the disk still writes it.
    QFuture<bool> lastSave() const { return m_lastSave; }
    // Why the file's writes fail, while they keep failing; none once one succeeds. Set before the write's future
    // finishes, so whoever awaited a failed write finds it here.
    std::optional<WriteFailure> saveFailure() const;
    // The user chose to end the run without waiting for the write the disk sits on: the end of the run does not wait
    // for it again (a later write is waited for as usual).
    void leaveWriteAtExit() { m_leftAtExit = true; }
    // A file that was there at start but could not be read as settings: the settings start from their defaults (the
    // first-run guide with them), and the window says so with where the user's file is kept.
    struct DamagedFile {
        QString problem;   // why it could not be used
        QString copyPath;  // where it is kept now; empty when it could not be moved (it is then never written over)
    };
    const std::optional<DamagedFile>& damagedFileAtStart() const { return m_damagedAtStart; }
    // How long a write may take before the panel hears that the disk sits on it.
    static constexpr int kSlowWriteMs = 5000;
    void setSlowWriteForTesting(int ms) { m_slowWriteMs = ms; }

Q_SIGNALS:
    // Emitted after `key` changed (set to a different value or removed).
    void valueChanged(const QString& key);

private:
    void store(const QString& key, const QJsonValue& value);
    void scheduleWrite();
    // Hands the values to the file's writer thread and returns at once.
    QFuture<bool> writeInBackground();
    void setAsideDamagedFile(const QString& problem);
    std::optional<DamagedFile> m_damagedAtStart;

    void watchSlowWrite();

    struct FailureRecord;
    QString m_filePath;
    QJsonObject m_values;
    QTimer m_writeTimer;
    QTimer m_slowWrite;
    int m_slowWriteMs = kSlowWriteMs;
    std::shared_ptr<SerialFileWriter> m_writer;
    std::shared_ptr<FailureRecord> m_failure;
    QFuture<bool> m_lastSave;
    bool m_dirty = false;
    bool m_keepDamagedFile = false;
    bool m_leftAtExit = false;
    bool m_slowWriteTold = false;
};

} // namespace orvex
