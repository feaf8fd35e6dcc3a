// The simulation settings tab: the send interval's bounds and label, and when the permission to notify is asked.
#include "Orvex/MainWindow/SimulationSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

class SimulationSettings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UserPreferences preferences{defaults};
    int permissionRequests = 0;
};

} // namespace

TEST_F(SimulationSettings, IntervalStepsStopAtOneAndTenSeconds)
{
    SimulationSettingsModel model(preferences, {});
    EXPECT_EQ(SimulationSettingsModel::intervalLabel(model.intervalSeconds()), QStringLiteral("1 秒"));

    const struct {
        double from;
        int steps;
        double to;
    } steps[] = {{1, -1, 1}, {1, 1, 2}, {9, 1, 10}, {10, 1, 10}, {10, -1, 9}, {2, -1, 1}};
    for (const auto& s : steps) {
        preferences.setUpdateInterval(s.from);
        model.stepInterval(s.steps);
        EXPECT_EQ(preferences.updateInterval(), s.to) << s.from << " " << s.steps;
    }

    const struct {
        int asked;
        double stored;
    } typed[] = {{0, 1}, {1, 1}, {4, 4}, {10, 10}, {11, 10}};
    for (const auto& t : typed) {
        model.setIntervalSeconds(t.asked);
        EXPECT_EQ(preferences.updateInterval(), t.stored) << t.asked;
    }

    // The label drops a stored fraction.
    preferences.setUpdateInterval(2.7);
    EXPECT_EQ(SimulationSettingsModel::intervalLabel(model.intervalSeconds()), QStringLiteral("2 秒"));
}

TEST_F(SimulationSettings, PermissionIsAskedOnEachSwitchFromOffToOnOnly)
{
    // Both on before the tab exists: showing it asks nothing.
    preferences.setNotifyOnArrival(true);
    preferences.setNotifyOnDeviceLost(true);
    SimulationSettingsModel model(preferences, [this] { ++permissionRequests; });
    EXPECT_EQ(permissionRequests, 0);

    preferences.setNotifyOnArrival(true); // unchanged
    EXPECT_EQ(permissionRequests, 0);
    preferences.setNotifyOnArrival(false);
    EXPECT_EQ(permissionRequests, 0);
    preferences.setNotifyOnArrival(true);
    EXPECT_EQ(permissionRequests, 1);
    EXPECT_TRUE(preferences.notifyOnArrival()); // stored before the question goes out

    preferences.setNotifyOnDeviceLost(false);
    preferences.setNotifyOnDeviceLost(true);
    EXPECT_EQ(permissionRequests, 2);

    // A reset turning device-lost notices back on counts as switching it on.
    preferences.setNotifyOnDeviceLost(false);
    preferences.resetToDefaults();
    EXPECT_EQ(permissionRequests, 3);
}
