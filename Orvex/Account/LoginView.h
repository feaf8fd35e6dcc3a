// The sign-in view: the person symbol, the title, the block of the sign-in's state (progress, the code to enter
// in the browser, success, or what went wrong) and the buttons the state allows. Draws LoginViewModel and
// forwards clicks and keys to it.
#pragma once

#include "Orvex/Account/LoginViewModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvex {

class LoginView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 420;

    LoginView(DeviceFlowCoordinator& coordinator, std::function<void()> onClose, QWidget* parent = nullptr);
    // For tests: the browser and the clock of the success wait.
    LoginView(DeviceFlowCoordinator& coordinator, std::function<void()> onClose,
              DeviceFlowCoordinator::URLOpener openURL, Clock& clock, QWidget* parent = nullptr);

    LoginViewModel& model() const { return *m_model; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    LoginViewModel* m_model;
    QLabel* m_title;
    QWidget* m_progressBlock;
    QWidget* m_waitingBlock;
    QLabel* m_userCode;
    QWidget* m_successBlock;
    QLabel* m_message;
    QPushButton* m_cancel;
    QPushButton* m_close;
    QPushButton* m_retry;
};

} // namespace orvex
