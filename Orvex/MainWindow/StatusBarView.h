// The one-line strip at the foot of the main window: who receives locations, and while the selected device is
// being connected, how far it has come with the newest telling log line.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace orvex {

class DeviceManager;
class LogStore;

class StatusBarView : public QWidget {
    Q_OBJECT
public:
    StatusBarView(DeviceManager& deviceManager, LogStore& logStore, QWidget* parent = nullptr);

    QLabel* summaryLabel() const { return m_summary; }
    QWidget* indicator() const { return m_indicator; }
    QWidget* phaseGroup() const { return m_phase; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* phaseLabel() const { return m_phaseLabel; }

    void refresh();

    // A long job of the window's, such as a large GPX import: its text, the share done (0 to 1) and a button that
    // stops it. Hidden while no job is shown.
    void showTask(const QString& text, double fraction, std::function<void()> cancel);
    void hideTask();
    QWidget* taskGroup() const { return m_task; }
    QLabel* taskLabel() const { return m_taskLabel; }
    QProgressBar* taskProgressBar() const { return m_taskProgress; }
    QToolButton* taskCancelButton() const { return m_taskCancel; }

private:
    QPointer<DeviceManager> m_deviceManager;
    QPointer<LogStore> m_logStore;
    QWidget* m_indicator;
    QLabel* m_summary;
    QWidget* m_phase;
    QProgressBar* m_progress;
    QLabel* m_phaseLabel;
    QWidget* m_task;
    QLabel* m_taskLabel;
    QProgressBar* m_taskProgress;
    QToolButton* m_taskCancel;
    std::function<void()> m_cancelTask;
};

} // namespace orvex
