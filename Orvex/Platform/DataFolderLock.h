// One running app per data folder: a lock held on a file inside the folder for the life of the process, so two
// starts that do not share a runtime folder (su, cron, a network home used from two machines) cannot both write
// the same lists. The file also names the holder (host, process, single-instance socket), so a later start can
// hand its links over to it. The lock is an open-file-description record lock: it goes with the process, whatever
// way it ends, and NFSv4 carries it to the server.
#pragma once

#include <QString>

#include <optional>

namespace orvex {

class DataFolderLock {
public:
    static inline const QString fileName = QStringLiteral(".orvex-instance.lock");

    // Who holds the folder, as the holder wrote it.
    struct Holder {
        QString host;
        qint64 pid = 0;
        QString socketPath;  // empty when the holder has no single-instance socket
    };

    explicit DataFolderLock(QString folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    enum class Outcome {
        acquired,       // this process owns the folder until it ends (or this object goes)
        heldElsewhere,  // another process holds it: see `holder`
        failed,         // the lock file could not be opened or locked: see `problem`
    };
    // Takes the lock without waiting and records `self` in the file.
    Outcome acquire(const Holder& self);

    // With `heldElsewhere`: what the holder recorded (none when it has not written it yet).
    std::optional<Holder> holder() const;
    // With `failed`: why, in the user's words.
    QString problem() const { return m_problem; }
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    QString m_problem;
    int m_fd = -1;
};

} // namespace orvex
