// Holds every worker of the background pool and of the pool for work the user waits on, as a loaded machine would,
// until the test lets them go: whatever the test does meanwhile happens before any copy a worker makes lands.
#pragma once

#include "Orvex/Platform/Async.h"

#include "tests/support/TaskRunner.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <utility>

namespace orvex::test {

class HeldWorkers {
public:
    HeldWorkers() = default;
    // A failed test must not leave the pools held for every later one; the workers still read this when let go.
    ~HeldWorkers()
    {
        letGo();
        waitUntil([this] { return m_running == 0; });
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void hold()
    {
        for (QThreadPool* pool : {backgroundPool(), waitedWorkPool()})
            for (int i = 0; i < pool->maxThreadCount(); ++i)
                pool->start([this] {
                    ++m_running;
                    m_release.acquire();
                    --m_running;
                });
        m_held += m_count;
        waitUntil([this] { return m_running == m_held; });
    }
    void letGo() { m_release.release(std::exchange(m_held, 0)); }

private:
    QSemaphore m_release;
    std::atomic<int> m_running{0};
    int m_count = backgroundPool()->maxThreadCount() + waitedWorkPool()->maxThreadCount();
    int m_held = 0;
};

} // namespace orvex::test
