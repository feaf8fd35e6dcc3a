#include "Orvex/App/MessageBoxAlertPresenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <coroutine>
#include <memory>

namespace orvex {

namespace {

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

} // namespace

QCoro::Task<int> MessageBoxAlertPresenter::present(MarketplaceAlert alert)
{
    QWidget* window = m_window ? m_window() : nullptr;
    QPointer<QMessageBox> box = new QMessageBox(window);
    box->setIcon(alert.style == MarketplaceAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    // The informative label does not follow setTextFormat; the texts carry ids from links.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i)
        buttons << box->addButton(alert.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (!buttons.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    const bool finished = co_await FinishedOrDestroyed(box.data());
    // Gone with its window: dismissed, as if closed without a choice.
    if (!finished || !box)
        co_return -1;
    const int index = int(buttons.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return index;
}

void MessageBoxAlertPresenter::activateApplication()
{
    QWidget* window = m_window ? m_window() : nullptr;
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace orvex
