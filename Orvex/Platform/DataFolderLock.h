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
    // Takes the lock without waiting and records `self` in the file. The lock counts only on the file that is at
    // the name once it is taken.
    Outcome acquire(const Holder& self);
    // For the holder: when the lock file is no longer the one it holds (deleted or replaced by a clean-up of
    // hidden files), takes the file now at the name, so that a later start still finds the folder held.
    // `heldElsewhere` when a start took the new file first.
    Outcome keep();

    // With `heldElsewhere`: what the holder recorded (none when it has not written it yet).
    std::optional<Holder> holder() const;
    // With `failed`: why, in the user's words.
    QString problem() const { return m_problem; }
    QString lockPath() const { return m_path; }

private:
    Outcome lockFile(int* lockedFd);
    void writeRecord(int fd) const;

    QString m_path;
    Holder m_self;
    QString m_problem;
    int m_fd = -1;
};

} // namespace orvex
