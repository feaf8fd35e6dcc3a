#include "Orvex/App/DataFolderClaim.h"

#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SingleInstance.h"
#include "Orvex/Platform/SystemLog.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSysInfo>

#include <cstdio>
#include <unistd.h>

namespace orvex {

DataFolderClaim::DataFolderClaim(QString folder) : m_folder(std::move(folder)), m_lock(m_folder)
{
}

std::optional<int> DataFolderClaim::claim(const SingleInstance& instance, const QStringList& links,
                                          const Notice& notice, int timeoutMs)
{
    const QString host = QSysInfo::machineHostName();
    const QString ownSocket = instance.isPrimary() ? instance.socketPath() : QString();
    switch (m_lock.acquire({host, qint64(::getpid()), ownSocket})) {
    case DataFolderLock::Outcome::acquired:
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

    // The holder writes its record right after it locks: a start at the same moment may find the file still empty.
    std::optional<DataFolderLock::Holder> holder = m_lock.holder();
    for (int attempt = 0; !holder && attempt < 10; ++attempt) {
        ::usleep(50 * 1000);
        holder = m_lock.holder();
    }
    // A socket path means something only on the machine that wrote it: on another one it may name an unrelated
    // app's socket, or nothing.
    const bool reachable = holder && holder->host == host && !holder->socketPath.isEmpty()
                           && holder->socketPath != ownSocket;
    if (reachable) {
        const QFileInfo socket(holder->socketPath);
        QString name = socket.fileName();
        name.chop(QStringLiteral(".socket").size());
        SingleInstance running(name, socket.absolutePath());
        if (running.socketPath() == holder->socketPath && running.sendToPrimary(links, timeoutMs))
            return 0;
    }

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

void DataFolderClaim::showNotice(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || platform == QStringLiteral("offscreen")
        || platform == QStringLiteral("minimal"))
        return;
    // Before the window or the event loop exist: the only moment a blocking box is right.
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("結束"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace orvex
