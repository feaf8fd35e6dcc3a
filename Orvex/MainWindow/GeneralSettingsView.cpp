// Draws the general tab and forwards its input to the model and the preferences.
#include "Orvex/MainWindow/GeneralSettingsView.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/GeneralSettingsModel.h"
#include "Orvex/MainWindow/SettingsForm.h"
#include "Orvex/Platform/Async.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace orvex {

namespace {
constexpr int kLabelWidth = 110;

// A switch with its explanation below it, top-aligned in its row.
QHBoxLayout* explainedSwitchRow(QCheckBox* box, const QString& explanation)
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(box);
    stack->addWidget(SettingsForm::caption(explanation));
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    auto* label = SettingsForm::columnLabel(QString(), kLabelWidth);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addLayout(stack, 1);
    return layout;
}
// The button gives no feedback either way: a failed removal is simply tried again on the next press.
QCoro::Task<> clearCacheQuietly(GeneralSettingsModel* model)
{
    co_await model->clearCache();
}
} // namespace

GeneralSettingsView::GeneralSettingsView(UserPreferences& preferences,
                                         std::function<bool(MapTypeOption)> hasTileSource, QWidget* parent)
    : SettingsTab(contentSize, parent), m_model(new GeneralSettingsModel(preferences, this))
{
    auto* layout = contentLayout(12);

    auto* mapType = new QComboBox;
    mapType->setObjectName(QStringLiteral("defaultMapType"));
    for (MapTypeOption option : GeneralSettingsModel::mapTypeOptions()) {
        mapType->addItem(toRaw(option), QVariant::fromValue(int(option)));
        // The map would show the street tiles under the other type's name: a type without tiles is not offered.
        if (!hasTileSource || hasTileSource(option))
            continue;
        if (auto* items = qobject_cast<QStandardItemModel*>(mapType->model())) {
            QStandardItem* item = items->item(mapType->count() - 1);
            item->setEnabled(false);
            item->setToolTip(QStringLiteral("尚未設定「%1」地圖的圖磚位址，請先在設定檔（%2）設定後再選用")
                                 .arg(toRaw(option), QStringLiteral("map.tiles.satelliteURL")));
        }
    }
    auto showMapType = [mapType, &preferences] {
        const QSignalBlocker block(mapType);
        mapType->setCurrentIndex(mapType->findData(int(preferences.defaultMapType())));
    };
    showMapType();
    connect(mapType, &QComboBox::activated, &preferences, [mapType, &preferences](int index) {
        preferences.setDefaultMapType(MapTypeOption(mapType->itemData(index).toInt()));
    });
    connect(&preferences, &UserPreferences::defaultMapTypeChanged, mapType, showMapType);
    layout->addLayout(SettingsForm::row(QStringLiteral("預設地圖類型"), kLabelWidth, mapType));

    auto* format = new QComboBox;
    format->setObjectName(QStringLiteral("coordinateFormat"));
    for (CoordinateFormat option : GeneralSettingsModel::coordinateFormatOptions())
        format->addItem(toRaw(option), QVariant::fromValue(int(option)));
    auto showFormat = [format, &preferences] {
        const QSignalBlocker block(format);
        // The map-link notation is not offered here; while it is stored nothing is shown as chosen.
        format->setCurrentIndex(format->findData(int(preferences.coordinateFormat())));
    };
    showFormat();
    connect(format, &QComboBox::activated, &preferences, [format, &preferences](int index) {
        preferences.setCoordinateFormat(CoordinateFormat(format->itemData(index).toInt()));
    });
    connect(&preferences, &UserPreferences::coordinateFormatChanged, format, showFormat);
    layout->addLayout(SettingsForm::row(QStringLiteral("座標顯示格式"), kLabelWidth, format));

    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("啟動時恢復上次位置"), preferences, &UserPreferences::restoreLastLocation,
                                  &UserPreferences::setRestoreLastLocation,
                                  &UserPreferences::restoreLastLocationChanged)));
    layout->addLayout(SettingsForm::row(
        QString(), kLabelWidth,
        SettingsForm::boundSwitch(QStringLiteral("記住視窗佈局"), preferences, &UserPreferences::rememberLayout,
                                  &UserPreferences::setRememberLayout, &UserPreferences::rememberLayoutChanged)));
    layout->addWidget(SettingsForm::divider());

    layout->addLayout(explainedSwitchRow(
        SettingsForm::boundSwitch(QStringLiteral("啟用詳細日誌"), preferences, &UserPreferences::verboseLogging,
                                  &UserPreferences::setVerboseLogging, &UserPreferences::verboseLoggingChanged),
        QStringLiteral("開啟後，日誌檔會額外記錄連線細節（mDNS 掃描、Tunnel 建立、配對階段等），方便回報問題時附上完整紀錄；"
                       "日誌面板的顯示內容不變。")));

    auto* retention = new QSpinBox;
    retention->setObjectName(QStringLiteral("logRetentionDays"));
    retention->setRange(GeneralSettingsModel::minimumLogRetentionDays, GeneralSettingsModel::maximumLogRetentionDays);
    retention->setSingleStep(1);
    retention->setSuffix(QStringLiteral(" 天"));
    retention->setValue(int(preferences.logRetentionDays()));
    connect(retention, &QSpinBox::valueChanged, m_model,
            [model = m_model](int days) { model->setLogRetentionDays(days); });
    connect(&preferences, &UserPreferences::logRetentionDaysChanged, retention, [retention, &preferences] {
        const QSignalBlocker block(retention);
        retention->setValue(int(preferences.logRetentionDays()));
    });
    layout->addLayout(SettingsForm::row(QStringLiteral("日誌保留天數"), kLabelWidth, retention));

    layout->addLayout(explainedSwitchRow(
        SettingsForm::boundSwitch(QStringLiteral("開發者模式"), preferences, &UserPreferences::developerMode,
                                  &UserPreferences::setDeveloperMode, &UserPreferences::developerModeChanged),
        QStringLiteral("開啟後，在右側面板的設備上按右鍵會出現除錯用選項（例如 Android 設備的「開啟 Logcat」）。")));
    layout->addWidget(SettingsForm::divider());

    auto* clearCache = new QPushButton(QStringLiteral("清除快取"));
    clearCache->setObjectName(QStringLiteral("clearCache"));
    connect(clearCache, &QPushButton::clicked, m_model,
            [model = m_model] { detachTask(clearCacheQuietly(model), "清除快取"); });
    auto* reset = new QPushButton(QStringLiteral("重置所有設定"));
    reset->setObjectName(QStringLiteral("resetAll"));
    QPalette red = reset->palette();
    red.setColor(QPalette::ButtonText, SettingsForm::destructiveRed);
    reset->setPalette(red);
    connect(reset, &QPushButton::clicked, m_model, [model = m_model] { model->requestReset(); });
    connect(m_model, &GeneralSettingsModel::showResetAlertChanged, this, [this] {
        if (m_model->showResetAlert())
            showResetAlert();
    });
    auto* buttons = SettingsForm::row(QString(), kLabelWidth, clearCache);
    buttons->insertWidget(2, reset);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void GeneralSettingsView::showResetAlert()
{
    QPointer<GeneralSettingsModel> model(m_model);
    SettingsForm::openConfirmation(
        this, QStringLiteral("重置所有設定"),
        QStringLiteral("確定要將所有設定恢復為預設值嗎？下次啟動時將重新顯示引導畫面。此操作無法復原。"),
        QStringLiteral("重置"), false, [model](bool confirmed) {
            if (!model)
                return;
            if (confirmed)
                model->confirmReset();
            else
                model->cancelReset();
        });
}

} // namespace orvex
