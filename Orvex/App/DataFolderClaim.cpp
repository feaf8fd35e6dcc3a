#include "Orvex/App/DataFolderClaim.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SingleInstance.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UnixSignalWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSysInfo>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

DataFolderClaim::DataFolderClaim(QString folder) : m_folder(std::move(folder)), m_lock(m_folder)
{
}

DataFolderClaim::~DataFolderClaim() = default;

std::optional<int> DataFolderClaim::claim(const SingleInstance& instance, const QStringList& links,
                                          const Notice& notice, int timeoutMs, int endingWaitMs)
{
    const QString host = QSysInfo::machineHostName();
    const QString ownSocket = instance.isPrimary() ? instance.socketPath() : QString();
    const DataFolderLock::Holder self{host, qint64(::getpid()), ownSocket};
    DataFolderLock::Outcome outcome = m_lock.acquire(self);
    if (outcome == DataFolderLock::Outcome::heldElsewhere) {
        const std::optional<int> status = meetHolder(self, links, notice, timeoutMs, endingWaitMs);
        if (status)
            return status;
        // The holder was ending and has gone.
        outcome = m_lock.acquire(self);
    }
    switch (outcome) {
    case DataFolderLock::Outcome::acquired:
        keepLockFile();
        return std::nullopt;
    case DataFolderLock::Outcome::failed:
        // Stopping here would lock the user out of the app over a folder that cannot be locked (a network share
        // without locks): run on, and say that two starts over it are not kept apart.
        m_problem = m_lock.problem();
        // No folder at all: the notice that nothing can be saved says it all.
        if (!QFileInfo(m_folder).isDir())
            return std::nullopt;
        LogPanelRelay::warn(lcGeneral(),
                            QStringLiteral("%1，無法確認只有這個 Orvex 使用資料夾「%2」。"
                                           "解決方式：同一時間只在一處開啟 Orvex，否則兩邊儲存的地點與路線會互相覆蓋")
                                .arg(m_problem, m_folder));
        return std::nullopt;
    case DataFolderLock::Outcome::heldElsewhere:
        break;
    }
    // Taken again at the very moment the ending holder let go: by a third start, which has the links of its own.
    return refuse(m_lock.holder(), links, notice);
}

std::optional<int> DataFolderClaim::meetHolder(const DataFolderLock::Holder& self, const QStringList& links,
                                               const Notice& notice, int timeoutMs, int endingWaitMs)
{
    const QString& ownSocket = self.socketPath;
    // The holder writes its record right after it locks: a start at the same moment may find the file still empty.
    std::optional<DataFolderLock::Holder> holder = m_lock.holder();
    for (int attempt = 0; !holder && attempt < 10; ++attempt) {
        ::usleep(50 * 1000);
        holder = m_lock.holder();
    }
    // A socket path means something only on the machine that wrote it: on another one it may name an unrelated
    // app's socket, or nothing.
    const bool local = holder && holder->host == self.host && !holder->socketPath.isEmpty();
    // This start listens at the socket the holder recorded: the holder let it go, which it does only as it ends.
    bool ending = local && holder->socketPath == ownSocket;
    if (local && !ending) {
        const QFileInfo socket(holder->socketPath);
        QString name = socket.fileName();
        name.chop(QStringLiteral(".socket").size());
        SingleInstance running(name, socket.absolutePath());
        if (running.socketPath() == holder->socketPath) {
            SingleInstance::Leftovers left;
            switch (running.handOver(links, timeoutMs, &left)) {
            case SingleInstance::Handover::delivered:
                return 0;
            case SingleInstance::Handover::ending:
                ending = true;
                break;
            case SingleInstance::Handover::unanswered:
                // Its socket holds the links now: they are not told as unopened.
                return EndingRun::notAnswering(SingleInstance::Handover::unanswered, left, notice);
            case SingleInstance::Handover::failed:
                break;
            }
        }
    }
    if (!ending)
        return refuse(holder, links, notice);
    // A quitting holder takes no links: wait for it to let the folder go, and run by ourselves.
    const EndingRun::Wait wait = EndingRun::waitUntil(
        [this, &self] { return m_lock.acquire(self) != DataFolderLock::Outcome::heldElsewhere; }, endingWaitMs);
    switch (wait) {
    case EndingRun::Wait::gone:
        return std::nullopt;
    case EndingRun::Wait::interrupted:
        return 0;
    case EndingRun::Wait::timedOut:
        break;
    }
    return EndingRun::giveUp(QStringLiteral("使用資料夾「%1」的 Orvex（程序 %2）").arg(m_folder).arg(holder->pid), links,
                             notice);
}

int DataFolderClaim::refuse(const std::optional<DataFolderLock::Holder>& holder, const QStringList& links,
                            const Notice& notice) const
{
    QString who = QStringLiteral("另一個 Orvex");
    if (holder)
        who = QStringLiteral("另一個 Orvex（主機 %1，程序 %2）").arg(holder->host).arg(holder->pid);
    QString text = QStringLiteral("%1正在使用資料夾「%2」，這次啟動已停止，以免兩邊儲存的地點與路線互相覆蓋。")
                       .arg(who, m_folder);
    if (!links.isEmpty())
        text += QStringLiteral("\n未能轉交給它的連結：\n") + links.join(u'\n');
    text += QStringLiteral("\n可能原因：它以不同的使用者環境啟動（su、排程工作），或在另一台電腦上使用同一個網路家目錄，"
                           "因此這次啟動聯絡不到它。"
                           "\n解決方式：切換到已開啟的 Orvex；若它在另一台電腦上，先在那裡結束 Orvex，再重新啟動。");
    if (notice)
        notice(QStringLiteral("Orvex 已在使用這個資料夾"), text);
    return 1;
}

void DataFolderClaim::keepLockFile()
{
    // A clean-up of hidden files may delete the lock file while the app runs, and the folder itself may be moved or
    // renamed (taking the lock file with it): the lock would then keep nobody out, and a later start would make a new
    // folder at the name and save over what this run saves there. The file, the folder and the folder around it are
    // watched and, once the file is gone or replaced, the name is taken again at once; the slow check covers folders
    // whose changes are not reported (network folders).
    const QString parent = QFileInfo(m_folder).absolutePath();
    m_lockWatcher = std::make_unique<QFileSystemWatcher>(QStringList{m_lock.lockPath(), m_folder, parent});
    m_lockCheck = std::make_unique<QTimer>();
    m_lockCheck->setInterval(kLockCheckSeconds * 1000);
    m_folderIdentity = folderIdentity(m_folder);
    const auto check = [this, parent] {
        bool madeAgain = false;
        if (!QFileInfo(m_folder).isDir() && QFileInfo(parent).isDir()) {
            // Moved away while this run holds its lists: the run keeps saving at the name, as the user's next start
            // will look there, and says so, since the moved copy stops changing from here on.
            madeAgain = AppPaths::ensurePrivateDirectory(m_folder);
        } else if (const auto now = folderIdentity(m_folder); now && m_folderIdentity && now != m_folderIdentity) {
            // Made again at the name before this check ran (a log line or a save of this run's own threads wrote
            // into it first): the folder this run claimed was moved all the same.
            madeAgain = true;
        }
        if (const auto now = folderIdentity(m_folder))
            m_folderIdentity = now;
        const DataFolderLock::Outcome kept = m_lock.keep();
        // A watch follows the file it was set on, not the name: set it again on what is there now.
        for (const QString& path : {m_lock.lockPath(), m_folder}) {
            m_lockWatcher->removePath(path);
            m_lockWatcher->addPath(path);
        }
        if (madeAgain && kept == DataFolderLock::Outcome::acquired)
            LogPanelRelay::warn(lcGeneral(),
                                QStringLiteral("資料夾「%1」在 Orvex 執行中被移走或改名，已在原位置重新建立；這次執行中的地點與路線"
                                               "之後會儲存在這裡，移走的那份不會再更新。解決方式：若要改用移走的資料夾，"
                                               "先結束 Orvex，再把它移回原位置")
                                    .arg(m_folder));
        if (kept == m_lastKeep)
            return;
        m_lastKeep = kept;
        if (kept == DataFolderLock::Outcome::heldElsewhere)
            LogPanelRelay::warn(lcGeneral(),
                                QStringLiteral("資料夾「%1」的鎖定檔被移走後已由另一個 Orvex 取得，兩邊儲存的地點與路線可能互相覆蓋。"
                                               "解決方式：結束其中一個 Orvex")
                                    .arg(m_folder));
        else if (kept == DataFolderLock::Outcome::failed)
            LogPanelRelay::warn(lcGeneral(), QStringLiteral("%1，無法確認只有這個 Orvex 使用資料夾「%2」")
                                                 .arg(m_lock.problem(), m_folder));
    };
    QObject::connect(m_lockWatcher.get(), &QFileSystemWatcher::fileChanged, m_lockWatcher.get(), check);
    QObject::connect(m_lockWatcher.get(), &QFileSystemWatcher::directoryChanged, m_lockWatcher.get(), check);
    QObject::connect(m_lockCheck.get(), &QTimer::timeout, m_lockCheck.get(), check);
    m_lockCheck->start();
}

std::optional<std::pair<quint64, quint64>> DataFolderClaim::folderIdentity(const QString& folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return std::pair{quint64(status.st_dev), quint64(status.st_ino)};
}

void DataFolderClaim::showNotice(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || platform == QStringLiteral("offscreen")
        || platform == QStringLiteral("minimal"))
        return;
    // Before the window or the event loop exist: the only moment a blocking box is right. A quit signal (the
    // session ending) closes it, as it would the app.
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton);
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &box, &QMessageBox::reject);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("結束"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace orvex
