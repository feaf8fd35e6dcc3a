// Real time that a test can move ahead. The emulated iPhone's road runs on real sockets, threads and timers, so a
// virtual clock would stall it; this one runs with the system's time and lets a test skip a protocol wait (the
// location keep-alive's 20 s, a 10 s reply wait) instead of sleeping through it.
#pragma once

#include "Orvex/Platform/Clock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvex::test {

class SkippingClock final : public Clock {
public:
    double now() const override;
    QDateTime currentDateTime() const override;
    // Like the system clock's: the call runs on the calling thread's event loop.
    ScheduledCallHandle schedule(double delaySeconds, std::function<void()> fn) override;

    // Moves this clock `seconds` ahead of real time. Every call that falls due runs soon after on its own
    // thread's event loop (a test on the GUI thread sees it once it processes events).
    void skip(double seconds);
    // Stops the clock: it reads the same and nothing falls due until resume(), from which it goes on where it
    // stopped. A test holds a protocol wait open this way while it watches something else, however slow the machine.
    void pause();
    void resume();

private:
    struct Call;
    // Shared with the re-arming posted by a skip, which may run after the clock is gone.
    struct State {
        std::mutex mutex;
        double offset = 0;
        std::optional<double> pausedAt;
        std::vector<std::weak_ptr<Call>> calls;
        double now();
        bool paused();
        // Starts each pending call's timer again for what is left of its wait.
        void rearm(const std::shared_ptr<State>& self);
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace orvex::test
