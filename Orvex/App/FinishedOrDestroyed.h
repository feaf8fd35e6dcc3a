// Awaits a message box's answer without a nested event loop, also when the box goes with its window first.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace orvex {

// Waits until the box is finished or destroyed, whichever comes first; true when it finished. A box that goes with
// its window (the app quits, the window closes) must still resume its waiter: an import waiting on it would
// otherwise never end, and its frame would stay allocated for the rest of the process. The waiter is resumed
// from inside the destruction, so it must not touch the box then (a QPointer to it is not cleared yet).
class FinishedOrDestroyed {
public:
    explicit FinishedOrDestroyed(QMessageBox* box) : m_box(box) {}

    bool await_ready() const noexcept { return !m_box; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        struct Once {
            std::coroutine_handle<> waiter;
            QMetaObject::Connection finished;
            QMetaObject::Connection destroyed;
            bool resumed = false;
        };
        auto once = std::make_shared<Once>();
        once->waiter = waiter;
        m_finished = std::make_shared<bool>(false);
        auto finished = m_finished;
        auto resume = [once, finished](bool done) {
            if (once->resumed)
                return;
            once->resumed = true;
            *finished = done;
            QObject::disconnect(once->finished);
            QObject::disconnect(once->destroyed);
            once->waiter.resume();
        };
        once->finished = QObject::connect(m_box, &QMessageBox::finished, m_box, [resume](int) { resume(true); });
        once->destroyed = QObject::connect(m_box, &QObject::destroyed, [resume] { resume(false); });
    }
    bool await_resume() const noexcept { return m_finished && *m_finished; }

private:
    QPointer<QMessageBox> m_box;
    std::shared_ptr<bool> m_finished;
};

} // namespace orvex
