// A busy machine for a benchmark: child processes that spin on every core but one, so that the window's thread and
// the app's workers compete for the CPU as they do while the user builds or encodes beside the app. Children, not
// threads, so that the process's own CPU figures stay its own. Each child ends by itself after its time limit, and
// all are ended when the hog goes.
#pragma once

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::bench {

class CpuHog {
public:
    // `cores` spinning children (all cores but one when 0); none when `on` is false.
    explicit CpuHog(bool on, int limitSeconds = 600, unsigned cores = 0)
    {
        if (!on)
            return;
        if (cores == 0)
            cores = std::max(1u, std::thread::hardware_concurrency() - 1);
        // A shell that spins until its time is up: spawned, not forked, so that the benchmark's half a gigabyte
        // is not copied into each child's page tables while the window waits.
        const std::string loop = "end=$(( $(date +%s) + " + std::to_string(limitSeconds)
                                 + " )); while [ $(date +%s) -lt $end ]; do i=0; while [ $i -lt 200000 ]; do "
                                   "i=$((i+1)); done; done";
        for (unsigned i = 0; i < cores; ++i) {
            pid_t child = 0;
            char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(loop.c_str()),
                                  nullptr};
            if (posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) == 0)
                m_children.push_back(child);
        }
    }
    ~CpuHog()
    {
        for (const pid_t child : m_children)
            kill(child, SIGKILL);
        for (const pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

    unsigned cores() const { return unsigned(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};

} // namespace orvex::bench
