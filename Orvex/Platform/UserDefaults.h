// A typed key-value store standing in for the system's user defaults: one JSON file, written atomically,
// with a change signal per key so every observer sees every writer.
#pragma once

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

Q_SIGNALS:
    // Emitted after `key` changed (set to a different value or removed).
    void valueChanged(const QString& key);

private:
    void store(const QString& key, const QJsonValue& value);
    void scheduleWrite();
    // Hands the values to the file's writer thread and returns at once.
    void writeInBackground();
    void setAsideDamagedFile();

    QString m_filePath;
    QJsonObject m_values;
    QTimer m_writeTimer;
    std::shared_ptr<SerialFileWriter> m_writer;
    std::shared_ptr<std::atomic<bool>> m_lastWriteFailed = std::make_shared<std::atomic<bool>>(false);
    bool m_dirty = false;
    bool m_keepDamagedFile = false;
};

} // namespace orvex
