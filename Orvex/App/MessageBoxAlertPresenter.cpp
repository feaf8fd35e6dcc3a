#include "Orvex/App/MessageBoxAlertPresenter.h"

#include "Orvex/App/FinishedOrDestroyed.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace orvex {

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
