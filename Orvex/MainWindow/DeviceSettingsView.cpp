// Draws the device tab and forwards its input.
#include "Orvex/MainWindow/DeviceSettingsView.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/DeviceSettingsModel.h"
#include "Orvex/MainWindow/SettingsForm.h"
#include "Orvex/Platform/Async.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex {

namespace {
constexpr int kLabelWidth = 90;

// A divider with 4 points of extra space above and below.
QWidget* spacedDivider()
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(SettingsForm::divider());
    return holder;
}
} // namespace

DeviceSettingsView::DeviceSettingsView(UserPreferences& preferences, std::shared_ptr<WiFiHostMap> wifiHostMap,
                                       TovrinUpdateService& tovrinUpdateService,
                                       std::function<void()> deletePairRecords, QWidget* parent)
    : SettingsTab(contentSize, parent),
      m_model(new DeviceSettingsModel(preferences, std::move(wifiHostMap), tovrinUpdateService,
                                      std::move(deletePairRecords), this)),
      m_checkButton(new QPushButton), m_checkProgress(new QProgressBar), m_checkMessage(SettingsForm::caption({})),
      m_resetButton(new QPushButton(QStringLiteral("重置設備連線資料")))
{
    auto* layout = contentLayout(12);

    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("自動偵測模擬器"), preferences, &UserPreferences::autoDetectSimulators,
                                  &UserPreferences::setAutoDetectSimulators,
                                  &UserPreferences::autoDetectSimulatorsChanged)));
    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("自動偵測實體設備"), preferences,
                                  &UserPreferences::autoDetectPhysicalDevices,
                                  &UserPreferences::setAutoDetectPhysicalDevices,
                                  &UserPreferences::autoDetectPhysicalDevicesChanged)));
    layout->addWidget(spacedDivider());

    // The check button shows a small busy bar instead of its text while any check runs (also the launch check).
    m_checkButton->setObjectName(QStringLiteral("checkTovrin"));
    auto* buttonLayout = new QHBoxLayout(m_checkButton);
    buttonLayout->setContentsMargins(8, 0, 8, 0);
    m_checkProgress->setRange(0, 0);
    m_checkProgress->setTextVisible(false);
    m_checkProgress->setFixedSize(60, 8);
    buttonLayout->addWidget(m_checkProgress, 0, Qt::AlignCenter);
    m_checkButton->setMinimumWidth(m_checkButton->fontMetrics().horizontalAdvance(QStringLiteral("立即檢查 Tovrin 更新")) + 24);
    m_checkMessage->setObjectName(QStringLiteral("checkMessage"));
    // A long answer (a failed check names its cause) wraps under itself: the window keeps its width.
    m_checkMessage->setWordWrap(true);
    m_checkMessage->setMinimumWidth(120);
    connect(m_checkButton, &QPushButton::clicked, m_model,
            [model = m_model] { detachTask(model->checkForUpdate(), "Tovrin 更新檢查"); });
    connect(m_model, &DeviceSettingsModel::isCheckingChanged, this, &DeviceSettingsView::refreshCheckRow);
    connect(m_model, &DeviceSettingsModel::checkMessageChanged, this, &DeviceSettingsView::refreshCheckRow);

    auto* checkRow = new QHBoxLayout;
    checkRow->setSpacing(8);
    checkRow->addWidget(m_checkButton);
    checkRow->addWidget(m_checkMessage, 1);

    auto* tovrin = new QVBoxLayout;
    tovrin->setSpacing(4);
    tovrin->addWidget(SettingsForm::boundSwitch(QStringLiteral("自動升級 Orvex Tovrin"), preferences,
                                                &UserPreferences::autoUpgradeTovrin,
                                                &UserPreferences::setAutoUpgradeTovrin,
                                                &UserPreferences::autoUpgradeTovrinChanged));
    tovrin->addWidget(SettingsForm::caption(
        QStringLiteral("連線 Android 裝置時若偵測到 Tovrin 為舊版會自動透過 adb 升級（保留資料）。關閉後仍會偵測版本但僅記錄日誌。")));
    tovrin->addLayout(checkRow);
    auto* tovrinRow = new QHBoxLayout;
    tovrinRow->setSpacing(8);
    auto* tovrinLabel = SettingsForm::columnLabel(QStringLiteral("Tovrin"), kLabelWidth);
    tovrinLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    tovrinRow->addWidget(tovrinLabel, 0, Qt::AlignTop);
    tovrinRow->addLayout(tovrin, 1);
    layout->addLayout(tovrinRow);
    layout->addWidget(spacedDivider());

    m_resetButton->setObjectName(QStringLiteral("resetConnectionData"));
    m_resetButton->setIcon(SettingsForm::symbol(QStringLiteral("trash"), SettingsForm::destructiveRed));
    QPalette red = m_resetButton->palette();
    red.setColor(QPalette::ButtonText, SettingsForm::destructiveRed);
    m_resetButton->setPalette(red);
    connect(m_resetButton, &QPushButton::clicked, m_model, [model = m_model] { model->requestReset(); });
    connect(m_model, &DeviceSettingsModel::showResetConfirmChanged, this, [this] {
        if (m_model->showResetConfirm())
            showResetConfirm();
    });
    connect(m_model, &DeviceSettingsModel::isResettingChanged, this,
            [this] { m_resetButton->setEnabled(!m_model->isResetting()); });
    layout->addLayout(SettingsForm::row(QStringLiteral("連線資料"), kLabelWidth, m_resetButton));
    layout->addStretch(1);

    refreshCheckRow();
}

void DeviceSettingsView::refreshCheckRow()
{
    const bool checking = m_model->isChecking();
    m_checkButton->setText(checking ? QString() : QStringLiteral("立即檢查 Tovrin 更新"));
    m_checkProgress->setVisible(checking);
    m_checkButton->setEnabled(!checking);
    const std::optional<QString> message = m_model->checkMessage();
    m_checkMessage->setText(message.value_or(QString()));
    m_checkMessage->setVisible(message.has_value());
}

void DeviceSettingsView::showResetConfirm()
{
    QPointer<DeviceSettingsModel> model(m_model);
    SettingsForm::openConfirmation(
        this, QStringLiteral("重置設備連線資料？"),
        QStringLiteral("會清除：Wi-Fi 設備對應紀錄、配對記錄（disk + 金鑰圈）。下次 USB 連線時 iPhone 會跳「信任這部電腦」提示，"
                       "需重新走完整配對流程。"),
        QStringLiteral("重置"), true, [model](bool confirmed) {
            if (!model)
                return;
            if (confirmed)
                detachTask(model->confirmReset(), "重置設備連線資料");
            else
                model->cancelReset();
        });
}

} // namespace orvex
