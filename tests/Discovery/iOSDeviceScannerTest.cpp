// The device scan end to end with its sources replaced: USB devices, Wi-Fi advertisements, a host map file and a
// cache database in a temporary folder, pair records as sets. Covers the row merge, the endpoints, the Wi-Fi
// pairing status, the log panel, the one retry, and the learning of Wi-Fi host names.
#include "Orvex/Discovery/iOSDeviceScanner.h"

#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/Discovery/CoreDeviceFixture.h"
#include "tests/support/TaskRunner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QString kPhone = "00008101-000A11112222001E"; // on USB
const QString kPad = "00008030-0019ABCDEF12345A";   // Wi-Fi only
const QString kOther = "00008120-000C33334444003F";
const QString kFourth = "00008110-000D55556666004A";

USBDeviceInfo usb(const QString& serial, const QString& name, std::optional<QString> interface = QString("eth1"))
{
    USBDeviceInfo info;
    info.vendorID = 0x05AC;
    info.productID = 0x12A8;
    info.serialNumber = serial;
    info.name = name;
    info.networkInterface = std::move(interface);
    return info;
}

WiFiDeviceBrowser::Result wifi(const QString& hostname, const QString& host = "fe80::1%wlan0")
{
    return {QStringLiteral("svc-") + hostname, hostname, host, 49152, "wlan0"};
}

struct HostMapRow {
    QString hostname, udid, name, os;
};

class ScannerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        defaults->setBool("verboseLogging", true);
        logStore = std::make_unique<LogStore>(*defaults, std::make_unique<LogFileManager>(dir.filePath("logs")),
                                              LogStore::AppVersion{"1.0", "1"});
        logStore->setEntries({}); // the start-up line
        hostMap = std::make_shared<WiFiHostMap>(dir.filePath("wifi-host-map.json"));
        cachePath = dir.filePath("db.sqlite");
        endpoints = std::make_shared<WiFiEndpointTable>();
    }

    iOSDeviceScanner::Services services()
    {
        iOSDeviceScanner::Services s;
        s.logStore = [this] { return withLogStore ? logStore.get() : nullptr; };
        s.wifiHostMap = [this] { return withHostMap ? hostMap : nullptr; };
        s.wifiEndpoints = endpoints;
        s.pairRecordExists = [this](const QString& udid) {
            asked.append(udid);
            return remoteRecords.contains(udid);
        };
        s.lockdownPairRecordExists = [this](const QString& udid) { return lockdownRecords.contains(udid); };
        s.coreDeviceCache = std::make_shared<CoreDeviceCache>(cachePath);
        s.refreshUSBInterfaceMap = [this](double) -> QCoro::Task<QHash<QString, QString>> {
            ++refreshes;
            co_return QHash<QString, QString>(interfaceMap);
        };
        s.scanUSBDevices = [this]() -> QCoro::Task<QList<USBDeviceInfo>> {
            ++enumerations;
            if (enumerations > 1 && secondUsbDevices)
                co_return QList<USBDeviceInfo>(*secondUsbDevices);
            co_return QList<USBDeviceInfo>(usbDevices);
        };
        s.discoverWiFi = [this](QSet<QString> excluded, double timeout) -> QCoro::Task<QList<WiFiDeviceBrowser::Result>> {
            browsedExcluding = excluded;
            browseTimeout = timeout;
            co_return QList<WiFiDeviceBrowser::Result>(wifiResults);
        };
        s.linkLocalInterfaces = [this] { return interfaces; };
        s.macAddress = [this](const QString& name) -> std::optional<QString> {
            if (macs.contains(name))
                return macs.value(name);
            return std::nullopt;
        };
        s.usbNetworkInterfaces = [this] { return attachedInterfaces; };
        s.clock = &clock;
        return s;
    }

    void learn(const QList<HostMapRow>& rows)
    {
        for (const HostMapRow& row : rows)
            hostMap->learn(row.hostname, row.udid, row.name, row.os);
    }

    // Runs one scan, letting virtual time pass whenever the scan waits (the retry's one second).
    QList<Device> scan()
    {
        iOSDeviceScanner scanner(services());
        auto rows = std::make_shared<std::optional<QList<Device>>>();
        auto run = [](iOSDeviceScanner& scanner, std::shared_ptr<std::optional<QList<Device>>> rows) -> QCoro::Task<> {
            *rows = co_await scanner.discoverDevices();
        };
        QCoro::Task<> task = run(scanner, rows);
        const bool done = waitUntil([&] {
            if (clock.pendingCount() > 0)
                clock.advance(1.0);
            return rows->has_value();
        });
        EXPECT_TRUE(done) << "scan did not finish";
        return rows->value_or(QList<Device>());
    }

    QStringList panelTexts() const
    {
        QStringList texts;
        for (const LogEntry& entry : logStore->entries())
            texts.append(entry.plainText());
        return texts;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LogStore> logStore;
    std::shared_ptr<WiFiHostMap> hostMap;
    std::shared_ptr<WiFiEndpointTable> endpoints;
    QString cachePath;
    VirtualClock clock;
    bool withLogStore = true;
    bool withHostMap = true;

    QList<USBDeviceInfo> usbDevices;
    std::optional<QList<USBDeviceInfo>> secondUsbDevices;
    QList<WiFiDeviceBrowser::Result> wifiResults;
    QHash<QString, QString> interfaceMap;
    QList<LinkLocalInterface> interfaces;
    QHash<QString, QString> macs;
    QSet<QString> attachedInterfaces;
    QSet<QString> remoteRecords;
    QSet<QString> lockdownRecords;

    QStringList asked;
    QSet<QString> browsedExcluding;
    double browseTimeout = 0;
    int refreshes = 0;
    int enumerations = 0;
};

struct ExpectedRow {
    QString id;
    QString name;
    QString osVersion;
    DeviceTransport transport;
    QSet<DeviceTransport> transports;
    WiFiPairStatus status;
};

void expectRows(const QList<Device>& rows, const QList<ExpectedRow>& expected, const std::string& label)
{
    ASSERT_EQ(rows.size(), expected.size()) << label;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Device& row = rows[i];
        const ExpectedRow& want = expected[i];
        EXPECT_EQ(row.id, want.id) << label;
        EXPECT_EQ(row.name, want.name) << label;
        EXPECT_EQ(row.osVersion, want.osVersion) << label;
        EXPECT_EQ(row.transport, want.transport) << label;
        EXPECT_EQ(row.availableTransports, want.transports) << label;
        EXPECT_EQ(row.wifiPairStatus, want.status) << label;
        EXPECT_EQ(row.platform, DevicePlatform::iOSDevice) << label;
        EXPECT_EQ(row.connectionState, DeviceConnectionState::disconnected()) << label;
        EXPECT_TRUE(row.isLaunched) << label;
        EXPECT_FALSE(row.connectionStage || row.lastSimulatedCoordinate || row.runtimeSerial) << label;
    }
}

using T = DeviceTransport;
using S = WiFiPairStatus;

} // namespace

// One case per way the sources combine: which rows come out, how they are named, where their endpoint is kept.
TEST_F(ScannerFixture, MergeTable)
{
    struct Case {
        const char* label;
        QList<USBDeviceInfo> usb;
        QList<WiFiDeviceBrowser::Result> wifi;
        QList<HostMapRow> hostMap;
        QList<CacheRow> cache;
        QList<ExpectedRow> rows;
        QHash<QString, QString> endpoints; // udid -> hostname
    };
    const QString upperDashless = QString(kPhone).remove('-').toLower();
    const QList<Case> cases{
        {"USB device known to nobody: generic name with the last four characters",
         {usb("00008101-000A11112222003F", "iPhone")}, {}, {}, {},
         {{"00008101-000A11112222003F", "iPhone (003F)", "", T::usb, {T::usb}, S::notApplicable}}, {}},
        {"USB device named by the cache; the cache wins over the host map",
         {usb(kPhone, "iPhone")}, {}, {{"desk-phone", kPhone, "Map Name", "16.0"}},
         {{CacheRow::text, compactJson(cachedDevice(kPhone, "Cache Name", "iPhone", "17.5"))}},
         {{kPhone, "Cache Name", "17.5", T::usb, {T::usb}, S::notApplicable}}, {}},
        {"USB device with an empty cache name falls back to the host map",
         {usb(kPhone, "iPhone")}, {}, {{"desk-phone", kPhone, "Map Name", "16.0"}},
         {{CacheRow::text, compactJson(cachedDevice(kPhone, "", "iPhone"))}},
         {{kPhone, "Map Name", "16.0", T::usb, {T::usb}, S::notApplicable}}, {}},
        {"USB device also on Wi-Fi through the host map, UDID spelt differently there",
         {usb(kPhone, "iPhone")}, {wifi("Desk-Phone.local.")}, {{"desk-phone", upperDashless, "Desk", "17.2"}}, {},
         {{kPhone, "iPhone (001E)", "", T::usb, {T::usb, T::wifi}, S::notApplicable}},
         {{kPhone, "Desk-Phone.local."}}},
        {"USB device also on Wi-Fi through the cache registry",
         {usb(kPhone, "iPhone")}, {wifi("johns-iphone.local.")}, {},
         {{CacheRow::text, compactJson(cachedDevice(kPhone, "John's iPhone", "iPhone", "17.5"))}},
         {{kPhone, "John's iPhone", "17.5", T::usb, {T::usb, T::wifi}, S::notApplicable}},
         {{kPhone, "johns-iphone.local."}}},
        {"USB device without a link still gets its row (it connects through lockdown)",
         {usb(kPhone, "iPhone", std::nullopt)}, {wifi("desk-phone.local")}, {{"desk-phone", kPhone, "Desk", "17.2"}},
         {}, {{kPhone, "Desk", "17.2", T::usb, {T::usb, T::wifi}, S::notApplicable}}, {{kPhone, "desk-phone.local"}}},
        {"Wi-Fi only through the host map: cache name first, else the map's (even empty)",
         {}, {wifi("lab-ipad.local."), wifi("other.local.")},
         {{"lab-ipad", kPad, "Map iPad", "17.0"}, {"other", kOther, "", "16.1"}},
         {{CacheRow::text, compactJson(cachedDevice(kPad, "Cache iPad", "iPad", "17.4"))}},
         {{kPad, "Cache iPad", "17.4", T::wifi, {T::wifi}, S::requiresIOS182},
          {kOther, "", "16.1", T::wifi, {T::wifi}, S::needsRepair}},
         {{kPad, "lab-ipad.local."}, {kOther, "other.local."}}},
        {"Wi-Fi only through the registry; an unknown advertisement is dropped",
         {}, {wifi("lab-ipad-2.local."), wifi("pixel.local.")}, {},
         {{CacheRow::text, compactJson(cachedDevice(kPad, "Lab iPad (2)", "iPad"))}},
         {{kPad, "Lab iPad (2)", "", T::wifi, {T::wifi}, S::ready}}, {{kPad, "lab-ipad-2.local."}}},
        {"Two advertisements of one device: one row, the later endpoint kept",
         {}, {wifi("lab-ipad.local.", "fe80::1%wlan0"), wifi("lab-ipad-.local", "192.168.1.7")},
         {{"lab-ipad", kPad, "Map iPad", "17.0"}}, {},
         {{kPad, "Map iPad", "17.0", T::wifi, {T::wifi}, S::requiresIOS182}}, {{kPad, "lab-ipad-.local"}}},
        {"A learnt host name with a doubled local suffix is found again",
         {}, {wifi("Odd.local.local.")}, {{"Odd.local.local.", kPad, "Odd", "17.0"}}, {},
         {{kPad, "Odd", "17.0", T::wifi, {T::wifi}, S::requiresIOS182}}, {{kPad, "Odd.local.local."}}},
        {"A host map entry whose UDID could name a path reads as unknown",
         {}, {wifi("evil.local.")}, {{"evil", "../../etc", "Evil", "1"}}, {}, {}, {}},
        {"A cache entry whose UDID could name a path is not matched",
         {}, {wifi("evil.local.")}, {},
         {{CacheRow::text, compactJson(cachedDevice("../x", "evil", "iPhone"))}}, {}, {}},
    };

    remoteRecords = {kPad};
    lockdownRecords = {kOther};
    for (const Case& c : cases) {
        hostMap->clearAll();
        learn(c.hostMap);
        writeCacheDatabase(cachePath, c.cache);
        usbDevices = c.usb;
        wifiResults = c.wifi;
        const QList<Device> rows = scan();
        expectRows(rows, c.rows, c.label);
        QHash<QString, QString> stored;
        const auto snapshot = endpoints->snapshot();
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
            stored.insert(it.key(), it->hostname);
        EXPECT_EQ(stored, c.endpoints) << c.label;
    }
}

TEST_F(ScannerFixture, WiFiPairStatusFollowsTheRecordsAndIsLogged)
{
    // D has its record, but its iOS is below 18.2: the row tells the reason a connect would give. Below 18.2
    // without a record the connect asks for USB first, and so does the row.
    learn({{"a-phone", kPhone, "A", "18.2"}, {"b-pad", kPad, "B", "17"}, {"c-phone", kOther, "C", "17"},
           {"d-phone", kFourth, "D", "18.1.1"}});
    wifiResults = {wifi("a-phone.local."), wifi("b-pad.local."), wifi("c-phone.local."), wifi("d-phone.local.")};
    remoteRecords = {kPhone, kFourth};
    lockdownRecords = {kPhone, kPad};
    const QList<Device> rows = scan();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].wifiPairStatus, S::ready);
    EXPECT_EQ(rows[1].wifiPairStatus, S::needsRepair);
    EXPECT_EQ(rows[2].wifiPairStatus, S::needsUSB);
    EXPECT_EQ(rows[3].wifiPairStatus, S::requiresIOS182);

    QList<LogEntry> statusLines;
    for (const LogEntry& entry : logStore->entries()) {
        if (entry.plainText().startsWith("[Wi-Fi 配對狀態] "))
            statusLines.append(entry);
    }
    ASSERT_EQ(statusLines.size(), 4);
    EXPECT_EQ(statusLines[0].level, LogLevel::info);
    const QList<LogSegment> expected{{"[Wi-Fi 配對狀態] ", LogSegmentRole::plain},
                                     {"B", LogSegmentRole::name},
                                     {" — 需重新配對（已有 lockdown record，但缺 RemotePairing；右鍵「重新配對 Wi-Fi」或重連 USB）",
                                      LogSegmentRole::plain}};
    EXPECT_EQ(statusLines[1].segments, expected);
    EXPECT_EQ(statusLines[0].plainText(), "[Wi-Fi 配對狀態] A — 可直通 Wi-Fi（RemotePairing PairRecord 已就緒）");
    EXPECT_EQ(statusLines[2].plainText(), "[Wi-Fi 配對狀態] C — 需先 USB 連線一次");
    EXPECT_EQ(statusLines[3].plainText(), "[Wi-Fi 配對狀態] D — 此 iPhone 的 iOS 版本低於 18.2，在 Linux 上無法透過 Wi-Fi 連線");
}

TEST_F(ScannerFixture, USBRowsNeverAskForWiFiPairing)
{
    learn({{"a-phone", kPhone, "A", "17"}});
    usbDevices = {usb(kPhone, "iPhone")};
    wifiResults = {wifi("a-phone.local.")};
    const QList<Device> rows = scan();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(panelTexts().join('\n').contains("配對狀態"));
}

TEST_F(ScannerFixture, NothingFoundLogsTheEmptyScanWithoutRetryOrMappingLine)
{
    SystemLogCapture capture;
    endpoints->store(kPad, wifi("stale.local."));
    const QList<Device> rows = scan();
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_TRUE(endpoints->snapshot().isEmpty()) << "the scan starts with an empty endpoint table";
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(enumerations, 1);
    EXPECT_EQ(browseTimeout, 4.0);
    const QString panel = panelTexts().join('\n');
    EXPECT_TRUE(panel.startsWith("[掃描] discoverDevices 進入\n[掃描] USB 介面映射完成 [")) << panel.toStdString();
    EXPECT_TRUE(panel.contains("[掃描] USB sysfs 偵測 0 台，含 CDC-NCM 介面 0 台；Wi-Fi mDNS 0 台"));
    EXPECT_FALSE(panel.contains("mapping"));
    EXPECT_FALSE(panel.contains("重試"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "開始掃描 iOS 設備（USB + Wi-Fi 並行）"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "設備掃描完成：共 0 台"));
}

TEST_F(ScannerFixture, DiagnosticLinesDescribeDevicesInterfacesAndTheMapping)
{
    usbDevices = {usb(kPhone, "iPhone", std::nullopt), usb(kOther, "iPad", QString("enx1"))};
    interfaces = {{"lo", "fe80::1", 1}, {"en0", "fe80::2", 2}, {"en5", "fe80::3", 3}, {"enx1", "fe80::4", 4},
                  {"en7", "fe80::5", 5}};
    macs = {{"en5", "3a:00:00:00:00:01"}, {"enx1", "ac:de:48:00:11:22"}};
    attachedInterfaces = {"enx1"};
    scan();
    const QStringList panel = panelTexts();
    auto has = [&](const QString& line) { return panel.contains(line); };
    EXPECT_TRUE(has("[掃描-DEBUG] USB iPhone（00008101…）BSD=（sysfs 查不到網路介面）"));
    EXPECT_TRUE(has("[掃描-DEBUG] USB iPad（00008120…）BSD=enx1"));
    EXPECT_TRUE(has("[掃描-DEBUG] en5：MAC=3a:00:00:00:00:01 locally administered（虛擬介面）；IPv6=fe80::3"));
    EXPECT_TRUE(has("[掃描-DEBUG] enx1：MAC=ac:de:48:00:11:22 universally administered（真實 OUI）；IPv6=fe80::4"));
    EXPECT_TRUE(has("[掃描-DEBUG] en7：MAC=(no MAC) universally administered（真實 OUI）；IPv6=fe80::5"));
    EXPECT_FALSE(panel.join('\n').contains("[掃描-DEBUG] en0"));
    EXPECT_TRUE(has("[掃描] USB UDID↔介面 mapping：（無）")) << "two devices and an empty map";
    EXPECT_EQ(browsedExcluding, (QSet<QString>{"en5", "enx1", "en7"}));
    // No link is the usual state through Debian's usbmuxd: news, not a warning.
    const QString noLink = "[掃描] USB 設備 iPhone（00008101…）尚未建立 USB 網路介面 — 將改經 lockdown 連線；"
                           "若連線失敗，請解鎖 iPhone 並在「要信任這部電腦嗎？」按「信任」";
    ASSERT_TRUE(has(noLink));
    EXPECT_EQ(logStore->entries()[panel.indexOf(noLink)].level, LogLevel::info);

    logStore->setEntries({});
    usbDevices = {usb(kPhone, "iPhone")};
    interfaceMap = {{"00008101000a11112222001e", "enx1"}};
    scan();
    EXPECT_TRUE(panelTexts().contains("[掃描] USB UDID↔介面 mapping：00008101…→enx1"));
}

TEST_F(ScannerFixture, RetriesOnceAfterOneSecondWhenNoUsbDeviceHasALink)
{
    usbDevices = {usb(kPhone, "iPhone", std::nullopt)};
    secondUsbDevices = QList<USBDeviceInfo>{usb(kPhone, "iPhone", QString("enx1"))};
    iOSDeviceScanner scanner(services());
    bool done = false;
    QList<Device> rows;
    auto run = [&]() -> QCoro::Task<> {
        rows = co_await scanner.discoverDevices();
        done = true;
    };
    QCoro::Task<> task = run();
    processEvents(20);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; }));
    EXPECT_FALSE(done) << "the scan waits for the link";
    EXPECT_EQ(enumerations, 1);
    advanceAndSettle(clock, 0.9);
    EXPECT_EQ(enumerations, 1) << "not before a second has passed";
    advanceAndSettle(clock, 0.2);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(enumerations, 2);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(panelTexts().contains("[掃描] USB 偵測 1 台但 CDC-NCM 介面未就緒,等 1s 後重試…"));
    EXPECT_TRUE(panelTexts().contains("[掃描] USB sysfs 偵測 1 台，含 CDC-NCM 介面 1 台；Wi-Fi mDNS 0 台"));
}

TEST_F(ScannerFixture, NoRetryWhenOneOfSeveralDevicesHasALink)
{
    usbDevices = {usb(kPhone, "iPhone", std::nullopt), usb(kOther, "iPad")};
    EXPECT_EQ(scan().size(), 2);
    EXPECT_EQ(enumerations, 1);
}

TEST_F(ScannerFixture, WithoutLogStoreOrHostMapRowsStillComeFromTheCache)
{
    withLogStore = false;
    withHostMap = false;
    learn({{"desk-phone", kPad, "Map", "1"}});
    writeCacheDatabase(cachePath, {{CacheRow::text, compactJson(cachedDevice(kPad, "Desk Phone", "iPhone", "17"))}});
    wifiResults = {wifi("desk-phone.local.")};
    const QList<Device> rows = scan();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "Desk Phone");
    EXPECT_TRUE(logStore->entries().isEmpty());
}

TEST(ChooseHostnameTest, NameOverlapThenTheOnlyCandidate)
{
    auto candidates = [](QStringList names) {
        QList<WiFiDeviceBrowser::Result> list;
        for (const QString& name : names)
            list.append(wifi(name));
        return list;
    };
    const struct {
        const char* label;
        QString normalized;
        QStringList hosts;
        std::optional<QString> chosen;
        QString evidence;
    } cases[] = {
        {"host label equals the name", "johns-iphone", {"other-phone.local.", "Johns-iPhone.local."},
         "Johns-iPhone.local.", "名稱比對 overlap=12"},
        {"host label contains the name", "johns-iphone", {"johns-iphone-2.local."}, "johns-iphone-2.local.",
         "名稱比對 overlap=12"},
        {"the larger overlap wins", "johns-iphone-15", {"iphone.local.", "johns-iphone.local.", "x.local."},
         "johns-iphone.local.", "名稱比對 overlap=12"},
        {"equal scores: the first", "johns-iphone", {"johns-iphone-a.local", "johns-iphone-b.local"},
         "johns-iphone-a.local", "名稱比對 overlap=12"},
        {"short name: only the single candidate rule", "iphone", {"iphone.local."}, "iphone.local.",
         "mDNS 唯一候選 fallback（環境內無其他 iPhone 廣播）"},
        {"short name, two devices: none", "iphone", {"iphone.local.", "ipad.local."}, std::nullopt, {}},
        {"overlap under 8 rejected, single candidate decides", "lab-ipad-pro", {"ipad.local."}, "ipad.local.",
         "mDNS 唯一候選 fallback（環境內無其他 iPhone 廣播）"},
        {"overlap under 8 with two candidates: none", "lab-ipad-pro", {"ipad.local.", "pixel.local."}, std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SystemLogCapture log;
        const auto choice = iOSDeviceScanner::chooseHostname(c.normalized, candidates(c.hosts));
        // A name that only resembles the device's ties a host to it on likeness alone: that leaves a trace.
        const bool partial = choice && choice->evidence.startsWith("名稱比對")
                             && WiFiHostMap::normalizeHostName(choice->candidate.hostname) != c.normalized;
        EXPECT_EQ(log.contains("com.kestrand.Orvex.Device", "名稱部分比對"), partial) << c.label;
        ASSERT_EQ(choice.has_value(), c.chosen.has_value()) << c.label;
        if (choice) {
            EXPECT_EQ(choice->candidate.hostname, *c.chosen) << c.label;
            EXPECT_EQ(choice->evidence, c.evidence) << c.label;
        }
    }
}

TEST_F(ScannerFixture, LearningStoresTheChosenHostNameWithTheVersionFromTheCacheWhenNoneIsGiven)
{
    SystemLogCapture capture;
    interfaces = {{"wlan0", "fe80::9", 3}, {"en4", "fe80::8", 4}};
    wifiResults = {wifi("Johns-iPhone.local."), wifi("other.local.")};
    writeCacheDatabase(cachePath, {{CacheRow::text, compactJson(cachedDevice(kPhone, "x", "iPhone", "17.5"))}});
    iOSDeviceScanner scanner(services());
    runTask(scanner.learnWiFiHostname(kPhone, "John's iPhone", ""));
    EXPECT_EQ(browsedExcluding, QSet<QString>{"en4"});
    EXPECT_EQ(browseTimeout, 4.0);
    const auto entry = hostMap->entry("johns-iphone");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->udid, kPhone);
    EXPECT_EQ(entry->cachedName, "John's iPhone");
    EXPECT_EQ(entry->cachedOsVersion, "17.5");
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device",
                                 "WiFi 學習成功：John's iPhone iOS=17.5 → Johns-iPhone.local. | 依據：名稱比對 overlap=12"));

    // A given version is used as is; without a cache entry an empty one is stored.
    wifiResults = {wifi("solo.local.")};
    runTask(scanner.learnWiFiHostname(kOther, "小明的 iPhone", "16.4"));
    EXPECT_EQ(hostMap->entry("solo")->cachedOsVersion, "16.4");
    runTask(scanner.learnWiFiHostname(kPad, "小明的 iPad", ""));
    EXPECT_EQ(hostMap->entry("solo")->udid, kPad);
    EXPECT_EQ(hostMap->entry("solo")->cachedOsVersion, "");
}

TEST_F(ScannerFixture, LearningLearnsNothingWithoutAMatchAMapOrAValidUdid)
{
    SystemLogCapture capture;
    iOSDeviceScanner scanner(services());
    runTask(scanner.learnWiFiHostname(kPhone, "Johns iPhone", "17"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "WiFi 學習：mDNS 無結果，無法配對"));

    wifiResults = {wifi("a.local."), wifi("b.local.")};
    runTask(scanner.learnWiFiHostname(kPhone, "Johns iPhone", "17"));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "找不到匹配（2 個 mDNS 候選且名稱不相符）"));

    wifiResults = {wifi("a.local.")};
    runTask(scanner.learnWiFiHostname("../../etc/passwd", "Johns iPhone", "17"));
    EXPECT_TRUE(hostMap->snapshot().isEmpty());

    withHostMap = false;
    browseTimeout = 0;
    runTask(iOSDeviceScanner(services()).learnWiFiHostname(kPhone, "Johns iPhone", "17"));
    EXPECT_EQ(browseTimeout, 0) << "no map: not even a browse";
}
