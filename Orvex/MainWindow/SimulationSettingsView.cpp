// Draws the simulation tab and forwards its input.
#include "Orvex/MainWindow/SimulationSettingsView.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/SettingsForm.h"
#include "Orvex/MainWindow/SimulationSettingsModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace orvex {

namespace {
constexpr int kLabelWidth = 90;
} // namespace

SimulationSettingsView::SimulationSettingsView(UserPreferences& preferences,
                                               std::function<void()> requestNotificationPermission, QWidget* parent)
    : SettingsTab(contentSize, parent), m_model(new SimulationSettingsModel(preferences, std::move(requestNotificationPermission), this))
{
    auto* layout = contentLayout(12);

    auto* interval = new QSpinBox;
    interval->setObjectName(QStringLiteral("updateInterval"));
    interval->setRange(SimulationSettingsModel::minimumIntervalSeconds, SimulationSettingsModel::maximumIntervalSeconds);
    interval->setSingleStep(1);
    interval->setSuffix(QStringLiteral(" 秒"));
    interval->setValue(m_model->intervalSeconds());
    connect(interval, &QSpinBox::valueChanged, m_model,
            [model = m_model](int seconds) { model->setIntervalSeconds(seconds); });
    connect(m_model, &SimulationSettingsModel::intervalChanged, interval, [interval, model = m_model] {
        const QSignalBlocker block(interval);
        interval->setValue(model->intervalSeconds());
    });
    layout->addLayout(SettingsForm::row(QStringLiteral("發送頻率"), kLabelWidth, interval));

    auto* hint = SettingsForm::caption(QStringLiteral("建議 1 ~ 2 秒；數值過大可能影響 iOS app 推算行進方向的穩定度"));
    hint->setContentsMargins(98, 0, 0, 0);
    layout->addWidget(hint);

    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("到達目的地時顯示通知"), preferences, &UserPreferences::notifyOnArrival,
                                  &UserPreferences::setNotifyOnArrival, &UserPreferences::notifyOnArrivalChanged)));
    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("裝置連線中斷時顯示通知"), preferences,
                                  &UserPreferences::notifyOnDeviceLost, &UserPreferences::setNotifyOnDeviceLost,
                                  &UserPreferences::notifyOnDeviceLostChanged)));
    layout->addStretch(1);
}

} // namespace orvex
