// The device settings tab's state and actions.
#include "Orvex/MainWindow/DeviceSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Targets/TovrinUpdateService.h"

#include <QPointer>

namespace orvex {

DeviceSettingsModel::DeviceSettingsModel(UserPreferences& preferences, std::shared_ptr<WiFiHostMap> wifiHostMap,
                                         TovrinUpdateService& tovrinUpdateService,
                                         std::function<void()> deletePairRecords, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_wifiHostMap(std::move(wifiHostMap)),
      m_tovrinUpdateService(tovrinUpdateService), m_deletePairRecords(std::move(deletePairRecords))
{
    connect(&m_tovrinUpdateService, &TovrinUpdateService::isCheckingChanged, this,
            &DeviceSettingsModel::isCheckingChanged);
    connect(&m_tovrinUpdateService, &TovrinUpdateService::lastResultChanged, this,
            &DeviceSettingsModel::checkMessageChanged);
}

DeviceSettingsModel::~DeviceSettingsModel() = default;

bool DeviceSettingsModel::isChecking() const
{
    return m_tovrinUpdateService.isChecking();
}

std::optional<QString> DeviceSettingsModel::checkMessage() const
{
    const auto result = m_tovrinUpdateService.lastResult();
    if (!result)
        return std::nullopt;
    return result->message();
}

QCoro::Task<> DeviceSettingsModel::checkForUpdate()
{
    // The service outlives the window; the check is not tied to the tab.
    QPointer<TovrinUpdateService> service(&m_tovrinUpdateService);
    co_await service->checkForUpdate(true);
}

void DeviceSettingsModel::requestReset()
{
    setShowResetConfirm(true);
}

void DeviceSettingsModel::cancelReset()
{
    setShowResetConfirm(false);
}

QCoro::Task<> DeviceSettingsModel::confirmReset()
{
    setShowResetConfirm(false);
    if (m_isResetting)
        co_return;
    setResetting(true);
    QPointer<DeviceSettingsModel> self(this);
    // The secret store may have to be unlocked, with a prompt that can wait for the user; the window must not
    // freeze meanwhile. One background job keeps the order: the host map is saved empty before any record goes.
    auto reset = [map = m_wifiHostMap, deletePairRecords = m_deletePairRecords] {
        if (map)
            map->clearAll();
        if (deletePairRecords)
            deletePairRecords();
    };
    co_await runInBackground(reset);
    if (self)
        self->setResetting(false);
}

void DeviceSettingsModel::setShowResetConfirm(bool value)
{
    if (m_showResetConfirm == value)
        return;
    m_showResetConfirm = value;
    Q_EMIT showResetConfirmChanged();
}

void DeviceSettingsModel::setResetting(bool value)
{
    if (m_isResetting == value)
        return;
    m_isResetting = value;
    Q_EMIT isResettingChanged();
}

} // namespace orvex
