// The one-line strip at the foot of the main window: who receives locations, and while the selected device is
// being connected, how far it has come with the newest telling log line.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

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

private:
    QPointer<DeviceManager> m_deviceManager;
    QPointer<LogStore> m_logStore;
    QWidget* m_indicator;
    QLabel* m_summary;
    QWidget* m_phase;
    QProgressBar* m_progress;
    QLabel* m_phaseLabel;
};

} // namespace orvex
