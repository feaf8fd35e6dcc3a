// Whether this start may own the data folder: a start over a folder another running Orvex owns (one without the
// same runtime folder: su, cron, a network home used from a second machine) hands its links to that one when it can
// reach it and stops; when it cannot, it says why and stops too. Running on beside it, each would save its lists
// over the other's; running read-only, it would show a library the other keeps changing and refuse every edit.
#pragma once

#include "Orvex/App/EndingRun.h"
#include "Orvex/Platform/DataFolderLock.h"

#include <QString>
#include <QStringList>

#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvex {

class SingleInstance;

class DataFolderClaim {
public:
    // How the stopped start tells the user (the app shows a message box when it has a screen; the text always goes
    // to the standard error too).
    using Notice = EndingRun::Notice;

    // The lock file is checked every so often besides being watched, for folders whose changes are not reported.
    static constexpr int kLockCheckSeconds = 30;

    explicit DataFolderClaim(QString folder);
    ~DataFolderClaim();

    // Takes the folder for this process (which records `instance`'s socket, if it listens, for later starts).
    // Returns the exit status to leave with, or none when this start goes on: it owns the folder, or the folder
    // could not be locked at all (then `problem` says why, for the log panel). A holder that is quitting takes no
    // links: this start waits for it to end and goes on, or says it is still ending. Once owned, a lock file that
    // is deleted or replaced is taken again.
    std::optional<int> claim(const SingleInstance& instance, const QStringList& links, const Notice& notice,
                             int timeoutMs = 5000, int endingWaitMs = EndingRun::kWaitMs);

    // Set when the folder could not be locked and this start runs on without knowing whether it is alone.
    QString problem() const { return m_problem; }
    QString folder() const { return m_folder; }

    // The message box, or nothing on a platform without a screen (offscreen, minimal).
    static void showNotice(const QString& title, const QString& text);

private:
    // With the folder held elsewhere: the exit status after handing the links over or telling why not, or none
    // when the holder was ending and has let the folder go.
    std::optional<int> meetHolder(const DataFolderLock::Holder& self, const QStringList& links, const Notice& notice,
                                  int timeoutMs, int endingWaitMs);
    int refuse(const std::optional<DataFolderLock::Holder>& holder, const QStringList& links,
               const Notice& notice) const;
    void keepLockFile();
    // The device and inode of the folder at `folder`, none when there is no folder there: a folder moved away and
    // made again at the name is another one.
    static std::optional<std::pair<quint64, quint64>> folderIdentity(const QString& folder);

    QString m_folder;
    DataFolderLock m_lock;
    QString m_problem;
    std::unique_ptr<QFileSystemWatcher> m_lockWatcher;
    std::unique_ptr<QTimer> m_lockCheck;
    DataFolderLock::Outcome m_lastKeep = DataFolderLock::Outcome::acquired;
    std::optional<std::pair<quint64, quint64>> m_folderIdentity;
};

} // namespace orvex
