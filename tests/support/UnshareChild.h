// Starting and stopping the real daemons that the peer harnesses run inside a private namespace.
#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace orvex::test {

// Runs `unshare` with args (args[0] included) with no input and stdout and stderr both in logPath, opened
// with logFlags. Returns posix_spawnp's result; *pid is written by posix_spawnp.
inline int spawnUnshare(QList<QByteArray> args, const QByteArray& logPath, int logFlags, pid_t* pid)
{
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), logFlags, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(pid, "unshare", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Asks the child to end, gives it graceTries polls 20 ms apart to do so, then kills it; either way it is
// reaped and *pid becomes -1.
inline void stopChild(pid_t* pid, int graceTries)
{
    if (*pid <= 0)
        return;
    ::kill(*pid, SIGTERM);
    for (int i = 0; i < graceTries; ++i) {
        int status = 0;
        if (::waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(*pid, SIGKILL);
    int status = 0;
    ::waitpid(*pid, &status, 0);
    *pid = -1;
}

} // namespace orvex::test
