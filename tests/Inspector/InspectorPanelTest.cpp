// The side panel's frame and its device tab: the first scans, the stored flags, the device rows and their actions.
#include "tests/Inspector/InspectorPanelFixture.h"

#include <QDir>

namespace orvex::test {
namespace {

// ---- frame ----

TEST_F(InspectorPanelTest, InitialScanFollowsTheTwoSettingsAndRunsOncePerRun)
{
    struct Case {
        bool simulators;
        bool physical;
        QStringList expected;
    } cases[] = {
        {true, true, {"simulators", "android", "physical"}},
        {true, false, {"simulators", "android"}},
        {false, true, {"physical"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        hub->setHasPerformedInitialScan(false);
        scans.clear();
        preferences->setAutoDetectSimulators(c.simulators);
        preferences->setAutoDetectPhysicalDevices(c.physical);
        runTask(panel->runInitialDeviceScan());
        EXPECT_EQ(scans, c.expected) << c.simulators << c.physical;
        EXPECT_TRUE(hub->hasPerformedInitialScan());
        // Showing the tab again, or after the launch scan, scans nothing.
        scans.clear();
        runTask(panel->runInitialDeviceScan());
        EXPECT_TRUE(scans.isEmpty());
    }
    EXPECT_EQ(android->calls.count(QStringLiteral("discover")), 2);  // one per enabled simulator case
}

TEST_F(InspectorPanelTest, StoredFlagsStartAtTheirDefaultsAndFollowTheWindowsWrites)
{
    struct Case {
        InspectorPanel::Flag flag;
        bool initial;
    } cases[] = {
        {InspectorPanel::simulatorsExpandedFlag, false}, {InspectorPanel::physicalExpandedFlag, true},
        {InspectorPanel::androidExpandedFlag, false},    {InspectorPanel::simIPhoneExpandedFlag, false},
        {InspectorPanel::simIPadExpandedFlag, false},    {InspectorPanel::simAndroidExpandedFlag, true},
        {InspectorPanel::debugAreaExpandedFlag, false},
    };
    int changes = 0;
    QObject::connect(panel.get(), &InspectorPanel::flagsChanged, [&] { ++changes; });
    for (const Case& c : cases) {
        EXPECT_EQ(panel->flag(c.flag), c.initial) << c.flag.key;
        panel->toggleFlag(c.flag);
        EXPECT_EQ(defaults->boolValue(QString::fromLatin1(c.flag.key)), !c.initial) << c.flag.key;
        EXPECT_EQ(panel->flag(c.flag), !c.initial);
    }
    EXPECT_EQ(changes, 7);
    // The window's own write of the log panel's key reaches the panel.
    defaults->setBool(QStringLiteral("debugArea.expanded"), false);
    EXPECT_FALSE(panel->flag(InspectorPanel::debugAreaExpandedFlag));
    EXPECT_EQ(changes, 8);
    // Writing the same value again is no change.
    panel->setFlag(InspectorPanel::debugAreaExpandedFlag, false);
    EXPECT_EQ(changes, 8);
}

TEST_F(InspectorPanelTest, TabButtonsWriteTheWindowsTabOnlyOnARealChange)
{
    int changes = 0;
    QObject::connect(panel.get(), &InspectorPanel::selectedTabChanged, [&] { ++changes; });
    panel->selectTab(InspectorTab::devices);
    EXPECT_EQ(changes, 0);
    panel->selectTab(InspectorTab::routes);
    EXPECT_EQ(window.tab, InspectorTab::routes);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(InspectorPanel::tabTitle(InspectorTab::bookmarks), QStringLiteral("標記"));
    EXPECT_EQ(InspectorPanel::tabSymbolName(InspectorTab::routes), QStringLiteral("map"));
}

// ---- device tab ----

TEST_F(InspectorPanelTest, SimulatorsAreGroupedByNameWithEmptyGroupsLeftOut)
{
    seedDevices({makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator),
                 makeDevice("S2", "iPad Air", DevicePlatform::iOSSimulator),
                 makeDevice("S3", "ipad mini", DevicePlatform::iOSSimulator),
                 makeDevice("S4", "IPAD", DevicePlatform::iOSSimulator),
                 makeDevice("S5", "Apple TV", DevicePlatform::iOSSimulator)},
                {}, {makeDevice("emulator-5554", "Pixel 8", DevicePlatform::android)});
    const auto groups = panel->simulatorGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].category, SimulatorCategory::iPhone);
    EXPECT_EQ(groups[0].title(), QStringLiteral("iPhone (2)"));
    EXPECT_EQ(groups[0].symbolName(), QStringLiteral("iphone"));
    EXPECT_EQ(groups[1].title(), QStringLiteral("iPad (3)"));
    EXPECT_EQ(groups[1].symbolName(), QStringLiteral("ipad"));
    // The section counts every simulator and every emulator.
    EXPECT_EQ(panel->simulatorHeader().label(), QStringLiteral("模擬器 (6)"));
    EXPECT_EQ(panel->physicalHeader().refreshTooltip(), QStringLiteral("重新整理iOS 實體設備"));
    EXPECT_EQ(InspectorPanel::addWifiAndroidTooltip(), QStringLiteral("新增 Wi-Fi Android 設備"));

    sim->scanResult = {makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator)};
    runTask(hub->refreshSimulators());
    ASSERT_EQ(panel->simulatorGroups().size(), 1);
    EXPECT_EQ(panel->simulatorGroups()[0].category, SimulatorCategory::iPhone);
}

TEST_F(InspectorPanelTest, SimulatorSectionShowsTheNoticeByWhichToolsAreMissing)
{
    using Content = InspectorPanel::SimulatorSectionContent;
    // Before any scan nothing is known: groups, no notice.
    EXPECT_EQ(panel->simulatorSectionContent(), (Content{false, true, false}));
    struct Case {
        const char* what;
        bool simulatorTools;
        bool androidTools;
        Content expected;
    } cases[] = {
        {"both present", true, true, {false, true, true}},
        {"simulator tools missing", false, true, {true, false, true}},
        {"both missing hides the emulators", false, false, {true, false, false}},
        {"android tools missing", true, false, {false, true, true}},
    };
    for (const Case& c : cases) {
        sim->scanFailure = c.simulatorTools ? nullptr : std::make_exception_ptr(PlatformError::toolchainUnavailable());
        sim->scanResult = {};
        runTask(hub->refreshSimulators());
        android->scanFailure = nullptr;
        android->scanResult = {makeDevice("emulator-5554", "Pixel", DevicePlatform::android)};
        runTask(hub->refreshAndroidDevices(2));
        if (!c.androidTools) {
            // The emulator stays listed from the scan before; only the tools' flag changes.
            android->scanFailure = std::make_exception_ptr(PlatformError::toolchainUnavailable());
            runTask(hub->refreshAndroidDevices(1));
        }
        ASSERT_EQ(hub->simulatorToolsAvailable(), c.simulatorTools) << c.what;
        ASSERT_EQ(hub->androidToolsAvailable(), c.androidTools) << c.what;
        Content expected = c.expected;
        expected.showsAndroidEmulatorGroup = expected.showsAndroidEmulatorGroup && !hub->androidEmulators().isEmpty();
        EXPECT_EQ(panel->simulatorSectionContent(), expected) << c.what;
    }
}

// A marked device's row offers "dealt with": the mark goes from the row once the file lost it; a write the disk
// refuses is told in the window, and the mark stays on the row as in the file.
TEST_F(InspectorPanelTest, TheRowsDealtWithPutsTheMarkDownOrSaysWhyItStays)
{
    const QString folder = dir.filePath(QStringLiteral("marks"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/places-left.json");
    PlaceMarksFile::write(file, {{"U1", "Jo's iPhone"}, {"A1", "Pixel"}, {"X9", "Lent iPhone"}});
    hub->setPlaceMarksFile(file);
    seedDevices({}, {makeDevice("U1", "Jo's iPhone", DevicePlatform::iOSDevice, DeviceTransport::usb)},
                {makeDevice("A1", "Pixel", DevicePlatform::android, DeviceTransport::usb)});
    QStringList alerts;
    InspectorPanel::FileDialogs dialogs;
    dialogs.alert = [&alerts](QString title, QString message) { alerts << title + u'|' + message; };
    panel->setFileDialogs(std::move(dialogs));

    panel->deviceRow(hub->physicalDevices().value(0), DeviceListKind::physical)
        .chooseMenuItem(DeviceContextAction::forgetPlaceMark);
    ASSERT_TRUE(waitUntil([&] { return !hub->physicalDevices().value(0).mayKeepSimulatedPlace; }));
    SerialFileWriter::flushPath(file);
    EXPECT_EQ(PlaceMarksFile::read(file), (QList<PlaceMark>{{"A1", "Pixel"}, {"X9", "Lent iPhone"}}));
    EXPECT_TRUE(alerts.isEmpty());

    ASSERT_TRUE(QDir(folder).removeRecursively());
    panel->deviceRow(hub->androidPhysicalDevices().value(0), DeviceListKind::androidPhysical)
        .chooseMenuItem(DeviceContextAction::forgetPlaceMark);
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("未能移除「Pixel」的提醒|places-left.json 無法寫入，下次啟動時仍會提醒")))
        << alerts[0].toStdString();
    EXPECT_TRUE(hub->androidPhysicalDevices().value(0).mayKeepSimulatedPlace);
}

TEST_F(InspectorPanelTest, RowsTakeSelectionLocksAndTheActionsOfTheirList)
{
    seedDevices({makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator)},
                {makeDevice("U1", "Jo's iPhone", DevicePlatform::iOSDevice, DeviceTransport::usb)},
                {makeDevice("A1", "Pixel", DevicePlatform::android, DeviceTransport::usb)});
    EXPECT_EQ(panel->deviceCountText(), QStringLiteral("(0/3)"));
    const Device phone = hub->physicalDevices().value(0);
    panel->selectDevice(phone);
    ASSERT_TRUE(hub->selectedDevice());
    EXPECT_EQ(hub->selectedDevice()->id, QStringLiteral("U1"));

    struct Case {
        Device device;
        DeviceListKind kind;
        bool selected;
        bool errorLog;
        bool transport;
    } cases[] = {
        {hub->simulatorDevices().value(0), DeviceListKind::simulator, false, true, false},
        {phone, DeviceListKind::physical, true, true, true},
        {hub->androidPhysicalDevices().value(0), DeviceListKind::androidPhysical, false, true, false},
    };
    for (const Case& c : cases) {
        const DeviceRow row = panel->deviceRow(c.device, c.kind);
        EXPECT_EQ(row.isSelected, c.selected) << c.device.id.toStdString();
        EXPECT_FALSE(row.isLockedByOtherConnecting);
        EXPECT_TRUE(row.onToggleConnection && row.onSelect && row.onContextAction);
        EXPECT_EQ(bool(row.onShowErrorLog), c.errorLog);
        EXPECT_EQ(bool(row.onSelectTransport), c.transport);
    }

    // While one device connects, every other row is locked and the connecting one is not.
    Device connecting = makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator, DeviceTransport::simulator,
                                   DeviceConnectionState::connecting());
    sim->scanResult = {connecting};
    sim->connectGate = std::make_shared<test::FakeGate>();
    sim->probeAnswer = Platform::LaunchState{true, std::nullopt};
    auto running = hub->connect(hub->simulatorDevices().value(0));
    QCoreApplication::processEvents();
    ASSERT_TRUE(hub->hasConnectingDevice());
    EXPECT_FALSE(panel->deviceRow(hub->simulatorDevices().value(0), DeviceListKind::simulator).isLockedByOtherConnecting);
    EXPECT_TRUE(panel->deviceRow(phone, DeviceListKind::physical).isLockedByOtherConnecting);
    sim->connectGate->release();
    runTask(std::move(running));
}

TEST_F(InspectorPanelTest, ToggleConnectsDisconnectsOrLeavesAloneByTheShownState)
{
    seedDevices({makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator)}, {}, {});
    sim->probeAnswer = Platform::LaunchState{true, std::nullopt};
    struct Case {
        DeviceConnectionState shown;
        QString expectedCall;  // empty: the hub is not reached
    } cases[] = {
        {DeviceConnectionState::disconnected(), QStringLiteral("connect:S1")},
        {DeviceConnectionState::error(QStringLiteral("逾時")), QStringLiteral("connect:S1")},
        {DeviceConnectionState::connected(), QStringLiteral("disconnect:S1")},
        {DeviceConnectionState::simulating(), QStringLiteral("disconnect:S1")},
        {DeviceConnectionState::connecting(), {}},
        {DeviceConnectionState::disconnecting(), {}},
    };
    for (const Case& c : cases) {
        sim->calls.clear();
        Device shown = hub->simulatorDevices().value(0);
        shown.connectionState = c.shown;
        runTask(panel->toggleConnection(shown));
        QStringList reached;
        for (const QString& call : sim->calls) {
            if (call.startsWith(QStringLiteral("connect:")) || call.startsWith(QStringLiteral("disconnect:")))
                reached << call.section(u':', 0, 1);
        }
        EXPECT_EQ(reached, c.expectedCall.isEmpty() ? QStringList{} : QStringList{c.expectedCall})
            << c.expectedCall.toStdString();
    }
    // A failing connect is the hub's to report; the toggle ends quietly.
    sim->connectFailure = QStringLiteral("拒絕");
    Device shown = hub->simulatorDevices().value(0);
    shown.connectionState = DeviceConnectionState::disconnected();
    EXPECT_NO_THROW(runTask(panel->toggleConnection(shown)));
}

TEST_F(InspectorPanelTest, CopyingTheIdentifierLogsItsLabelAndFirstEightCharacters)
{
    struct Case {
        Device device;
        QString label;
        QString shown;
    } cases[] = {
        {makeDevice("ABCDEF0123456789", "iPhone 15", DevicePlatform::iOSSimulator), "UUID", " ABCDEF01…"},
        {makeDevice("00008110-001", "Jo", DevicePlatform::iOSDevice, DeviceTransport::usb), "UDID", " 00008110…"},
        {makeDevice("10.0.0.2:5555", "Pixel", DevicePlatform::android, DeviceTransport::wifi), "ADB ID", " 10.0.0.2…"},
        {makeDevice("emu", "Tiny", DevicePlatform::android), "ADB ID", " emu…"},
    };
    for (const Case& c : cases) {
        panel->handleDeviceContextAction(c.device, DeviceContextAction::copyUDID);
        EXPECT_EQ(Pasteboard::plainText(), c.device.id);
        EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已複製 ") + c.label + u':', plain},
                                            {c.shown, name},
                                            {u'(' + c.device.name + u')', plain}}));
    }
}

TEST_F(InspectorPanelTest, ErrorLogOpensTheLogPanelFilteredToErrorsAndDetailsOpenTheSheet)
{
    panel->showErrorLog();
    EXPECT_EQ(defaults->boolValue(QStringLiteral("debugArea.expanded")), true);
    EXPECT_EQ(logStore->filterLevel(), LogLevel::error);

    const Device device = makeDevice("S1", "iPhone 15", DevicePlatform::iOSSimulator);
    panel->handleDeviceContextAction(device, DeviceContextAction::showDetails);
    ASSERT_TRUE(panel->detailsDevice());
    EXPECT_EQ(panel->detailsDevice()->id, QStringLiteral("S1"));
    panel->setDetailsDevice(std::nullopt);
    panel->handleDeviceContextAction(device, DeviceContextAction::showDetails);
    EXPECT_TRUE(panel->detailsDevice());  // can be opened again at once
}

TEST_F(InspectorPanelTest, LogcatScriptQuotesEveryValueAndPassesTheSerialAsOneArgument)
{
    androidtest::FakeAndroidSdk sdk;
    androidtest::ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", dir.path().toUtf8());
    const QString canary = dir.filePath(QStringLiteral("canary"));
    const QString hostile = QStringLiteral("Bob's \"phone\" $(touch ") + canary + QStringLiteral(") `touch ") + canary
        + QStringLiteral("` \\ $HOME ; ls");
    const Device device = makeDevice(QStringLiteral("192.168.1.5:5555 x/../y"), hostile, DevicePlatform::android,
                                     DeviceTransport::wifi);
    // Another process planted a link at the script's name, aimed at one of the user's files.
    const QString path = dir.filePath(QStringLiteral("com.kestrand.Orvex/orvex-logcat-192.168.1.5:5555 x_.._y.command"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(QFile::link(victim, path));
    panel->openLogcat(device);

    ASSERT_EQ(launched, QStringList{path});
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    QFile victimFile(victim);
    ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(victimFile.readAll(), QByteArray("precious"));
    EXPECT_EQ(int(QFileInfo(victim).permissions() & QFileDevice::ExeOwner), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray script = file.readAll();
    EXPECT_EQ(script, InspectorPanel::logcatScript(sdk.adbPath(), device));
    EXPECT_TRUE(script.startsWith("#!/bin/bash\n"));
    EXPECT_FALSE(script.endsWith('\n'));
    EXPECT_EQ(script.count('\n'), 4);
    EXPECT_EQ(int(QFileInfo(path).permissions() & 0x7777),
              int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser));
    EXPECT_TRUE(AppPaths::isPrivateDirectory(QFileInfo(path).absolutePath()));
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已開啟 Logcat 視窗："), plain}, {hostile, name}}));

    // Run it as the terminal would: the name is printed as it is and nothing in it runs.
    QProcess bash;
    bash.start(QStringLiteral("/bin/bash"), {path});
    ASSERT_TRUE(bash.waitForFinished(30000));
    const QString output = QString::fromUtf8(bash.readAllStandardOutput());
    EXPECT_TRUE(output.startsWith(QStringLiteral("Orvex Logcat: ") + hostile + QStringLiteral(" (") + device.id
                                  + QStringLiteral(")\n按 Ctrl+C 結束\n\n")))
        << output.toStdString();
    EXPECT_FALSE(QFile::exists(canary));
    EXPECT_EQ(sdk.adbCalls(),
              (QList<QStringList>{{"-s", device.id, "logcat", "-v", "time", "OrvexTovrin:V", "*:S"}}));

    // Opening it again rewrites the same file.
    panel->openLogcat(device);
    EXPECT_EQ(launched, (QStringList{path, path}));
}

TEST_F(InspectorPanelTest, LogcatWithoutAdbOrWithAnUnwritableFolderOnlyLogsTheError)
{
    {
        androidtest::FakeAndroidSdk sdk;
        QFile::remove(sdk.adbPath());
        panel->openLogcat(makeDevice("A1", "Pixel", DevicePlatform::android));
        EXPECT_EQ(lastLine(), QStringLiteral("無法開啟 Logcat：找不到 adb"));
        EXPECT_EQ(logStore->entries().constLast().level, LogLevel::error);
    }
    androidtest::FakeAndroidSdk sdk;
    androidtest::ScopedEnvironment env;
    // A runtime folder that is not a folder, or one that others may write to, is passed over for the app's own.
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    QFile::setPermissions(shared, QFileDevice::Permissions(0x7777));
    for (const QString& runtime : {dir.filePath(QStringLiteral("store/locations.json")), shared}) {
        env.set("XDG_RUNTIME_DIR", runtime.toUtf8());
        const QString own = AppPaths::runtimeDirectory();
        EXPECT_FALSE(own.startsWith(runtime));
        EXPECT_EQ(QFileInfo(InspectorPanel::logcatScriptPath(makeDevice("A1", "Pixel", DevicePlatform::android)))
                      .absolutePath(),
                  own);
    }
    const QString blocked = AppPaths::runtimeDirectory() + QStringLiteral("/orvex-logcat-A1.command");
    ASSERT_TRUE(QDir().mkpath(blocked));  // a folder in the way
    panel->openLogcat(makeDevice("A1", "Pixel", DevicePlatform::android));
    EXPECT_TRUE(lastLine().startsWith(QStringLiteral("開啟 Logcat 失敗："))) << lastLine().toStdString();
    EXPECT_TRUE(launched.isEmpty());
    QDir(blocked).removeRecursively();
}

TEST_F(InspectorPanelTest, WifiAndroidSuccessLogsThenRescansThePhysicalAndroidList)
{
    runTask(panel->wifiAndroidPaired());
    EXPECT_EQ(scans, QStringList{"android"});
    EXPECT_EQ(newEntries().value(0).plainText(), QStringLiteral("Wi-Fi adb 配對/連線成功，重整 Android 實體設備清單"));
}

TEST_F(InspectorPanelTest, RefreshButtonsLogFirstThenScanTheirKind)
{
    sim->scanGate = std::make_shared<test::FakeGate>();
    panel->refreshSimulatorList();
    EXPECT_EQ(lastLine(), QStringLiteral("重新整理模擬器清單（iOS + Android）"));
    // The spinner stays while the simulator scan runs, after the emulator scan beside it has ended.
    test::processEvents();
    EXPECT_FALSE(hub->isRefreshingAndroidEmulators());
    EXPECT_TRUE(panel->simulatorHeader().isRefreshing);
    sim->scanGate->release();
    EXPECT_TRUE(test::waitUntil([&] { return !panel->simulatorHeader().isRefreshing; }, 30000));
    EXPECT_EQ(scans, (QStringList{"simulators", "android"}));
    scans.clear();
    panel->refreshPhysicalList();
    EXPECT_EQ(lastLine(), QStringLiteral("重新整理 iOS 實體設備清單"));
    panel->refreshAndroidList();
    EXPECT_EQ(lastLine(), QStringLiteral("重新整理 Android 實體設備清單"));
    EXPECT_TRUE(test::waitUntil([&] { return !hub->isRefreshingPhysical() && !hub->isRefreshingAndroidPhysical(); }, 30000));
    EXPECT_EQ(scans, (QStringList{"physical", "android"}));
}


} // namespace
} // namespace orvex::test
