// One operation at a time for a serial object, taken as a scoped turn inside the operation's own coroutine.
// (Handing a capturing lambda to a coroutine by value double-destroys its captures with GCC 12, so the turn is
// awaited in place instead.)
#pragma once

#include "Orvex/Platform/Async.h"

#include <deque>
#include <memory>

namespace orvex {

class SerialTurns {
public:
    // Held for the duration of one operation; releasing hands the turn to the next waiter in order.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<SerialTurns> owner) : m_owner(std::move(owner)) {}
        Turn(Turn&& other) noexcept : m_owner(std::move(other.m_owner)) {}
        Turn(const Turn&) = delete;
        ~Turn()
        {
            if (m_owner)
                m_owner->release();
        }

    private:
        std::shared_ptr<SerialTurns> m_owner;
    };

    // Waits for the turn; the queue must be owned by a shared_ptr so a turn outlives its owner object.
    static QCoro::Task<Turn> take(std::shared_ptr<SerialTurns> queue)
    {
        if (!queue->m_busy) {
            queue->m_busy = true;
            co_return Turn(queue);
        }
        AsyncPromise<void> turn;
        queue->m_waiting.push_back(turn);
        co_await turn.future();
        co_return Turn(queue);
    }

    bool isBusy() const { return m_busy; }

private:
    void release()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        AsyncPromise<void> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next.resolve(); // the busy flag passes straight to the next operation
    }

    bool m_busy = false;
    std::deque<AsyncPromise<void>> m_waiting;
};

} // namespace orvex
