// A busy machine for a benchmark: child processes that spin on every core but one, so that the window's thread and
// the app's workers compete for the CPU as they do while the user builds or encodes beside the app. Children, not
// threads, so that the process's own CPU figures stay its own. Each child ends by itself after its time limit, and
// all are ended when the hog goes.
#pragma once

#include <algorithm>
#include <csignal>
#include <ctime>
#include <thread>
#include <vector>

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
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0)
                spin(limitSeconds);
            if (child > 0)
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
    // Only plain arithmetic and a clock in the child: nothing of the parent's threads or locks is touched.
    [[noreturn]] static void spin(int limitSeconds)
    {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        volatile unsigned long sink = 0;
        for (;;) {
            for (int i = 0; i < 1'000'000; ++i)
                sink = sink * 6364136223846793005ul + 1442695040888963407ul;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= limitSeconds)
                _exit(0);
        }
    }

    std::vector<pid_t> m_children;
};

} // namespace orvex::bench
