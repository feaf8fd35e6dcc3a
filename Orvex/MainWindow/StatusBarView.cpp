#include "Orvex/MainWindow/StatusBarView.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/MainWindow/StatusBarModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace orvex {

namespace {

// A dot of the summary's colour, or a small spinning arc while something is under way.
class StatusIndicator : public QWidget {
public:
    explicit StatusIndicator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(8, 8);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

    void setIndicator(StatusBarSummary::Indicator indicator)
    {
        m_indicator = indicator;
        if (indicator == StatusBarSummary::Indicator::spinner)
            m_timer.start();
        else
            m_timer.stop();
        update();
    }

    StatusBarSummary::Indicator indicator() const { return m_indicator; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        switch (m_indicator) {
        case StatusBarSummary::Indicator::green: painter.setBrush(QColor(0x34, 0xc7, 0x59)); break;
        case StatusBarSummary::Indicator::gray: painter.setBrush(QColor(0x8e, 0x8e, 0x93)); break;
        case StatusBarSummary::Indicator::red: painter.setBrush(QColor(0xff, 0x3b, 0x30)); break;
        case StatusBarSummary::Indicator::spinner:
            painter.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
            painter.drawArc(box, m_angle * 16, 270 * 16);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(box);
    }

private:
    StatusBarSummary::Indicator m_indicator = StatusBarSummary::Indicator::gray;
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

StatusBarView::StatusBarView(DeviceManager& deviceManager, LogStore& logStore, QWidget* parent)
    : QWidget(parent), m_deviceManager(&deviceManager), m_logStore(&logStore)
{
    setObjectName(QStringLiteral("statusBar"));
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(16);

    auto* summary = new QWidget(this);
    auto* summaryLayout = new QHBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(4);
    m_indicator = new StatusIndicator(summary);
    m_summary = new QLabel(summary);
    m_summary->setObjectName(QStringLiteral("statusSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    summaryLayout->addWidget(m_indicator);
    summaryLayout->addWidget(m_summary);
    row->addWidget(summary);

    m_phase = new QWidget(this);
    auto* phaseLayout = new QHBoxLayout(m_phase);
    phaseLayout->setContentsMargins(0, 0, 0, 0);
    phaseLayout->setSpacing(8);
    m_progress = new QProgressBar(m_phase);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(120);
    m_progress->setFixedHeight(6);
    m_phaseLabel = new QLabel(m_phase);
    m_phaseLabel->setObjectName(QStringLiteral("statusPhase"));
    m_phaseLabel->setTextFormat(Qt::PlainText);
    m_phaseLabel->setMaximumWidth(260);
    m_phaseLabel->setStyleSheet(QStringLiteral("color: palette(mid);"));
    phaseLayout->addWidget(m_progress);
    phaseLayout->addWidget(m_phaseLabel);
    row->addWidget(m_phase);
    row->addStretch(1);

    m_task = new QWidget(this);
    m_task->setObjectName(QStringLiteral("statusTask"));
    auto* taskLayout = new QHBoxLayout(m_task);
    taskLayout->setContentsMargins(0, 0, 0, 0);
    taskLayout->setSpacing(8);
    m_taskLabel = new QLabel(m_task);
    m_taskLabel->setTextFormat(Qt::PlainText);
    m_taskProgress = new QProgressBar(m_task);
    m_taskProgress->setRange(0, 1000);
    m_taskProgress->setTextVisible(false);
    m_taskProgress->setFixedWidth(120);
    m_taskProgress->setFixedHeight(6);
    m_taskCancel = new QToolButton(m_task);
    m_taskCancel->setText(QStringLiteral("取消"));
    m_taskCancel->setAutoRaise(true);
    connect(m_taskCancel, &QToolButton::clicked, this, [this] {
        if (m_cancelTask)
            m_cancelTask();
    });
    taskLayout->addWidget(m_taskLabel);
    taskLayout->addWidget(m_taskProgress);
    taskLayout->addWidget(m_taskCancel);
    row->addWidget(m_task);
    m_task->hide();

    connect(&deviceManager, &DeviceManager::devicesChanged, this, &StatusBarView::refresh);
    connect(&deviceManager, &DeviceManager::selectedDeviceChanged, this, &StatusBarView::refresh);
    connect(&logStore, &LogStore::entriesChanged, this, &StatusBarView::refresh);
    refresh();
}

void StatusBarView::showTask(const QString& text, double fraction, std::function<void()> cancel)
{
    m_taskLabel->setText(text);
    m_taskProgress->setValue(int(qBound(0.0, fraction, 1.0) * 1000));
    m_cancelTask = std::move(cancel);
    m_task->show();
}

void StatusBarView::hideTask()
{
    m_task->hide();
    m_cancelTask = nullptr;
}

void StatusBarView::refresh()
{
    if (!m_deviceManager || !m_logStore)
        return;
    const std::optional<Device> selected = m_deviceManager->selectedDevice();
    const StatusBarSummary summary = statusBarSummary(m_deviceManager->connectedDevices(), selected);
    static_cast<StatusIndicator*>(m_indicator)->setIndicator(summary.indicator);
    m_summary->setText(summary.text);
    switch (summary.textColor) {
    case StatusBarSummary::TextColor::standard:
    case StatusBarSummary::TextColor::primary: m_summary->setStyleSheet(QString()); break;
    case StatusBarSummary::TextColor::secondary: m_summary->setStyleSheet(QStringLiteral("color: palette(mid);")); break;
    case StatusBarSummary::TextColor::red: m_summary->setStyleSheet(QStringLiteral("color: #ff3b30;")); break;
    }

    const std::optional<ConnectionPhase> phase = connectionPhase(selected, m_logStore->entries());
    m_phase->setVisible(phase.has_value());
    if (phase) {
        m_progress->setValue(int(phase->fraction * 1000));
        // One line, cut at its end: a long device message never pushes the strip taller.
        const QString oneLine = QString(phase->message).replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_phaseLabel->setText(m_phaseLabel->fontMetrics().elidedText(oneLine, Qt::ElideRight, 260));
        m_phaseLabel->setToolTip(QString());
    }
}

} // namespace orvex
