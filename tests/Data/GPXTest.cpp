// GPX export (byte-exact), import rules, and the round trip between them.
#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/GPXRouteImporter.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>

namespace orvex {
namespace {

Route exportedRoute()
{
    Route route;
    route.id = QStringLiteral("01HF7YAT00ABCDEFGHJKMNPQRS");
    route.name = QStringLiteral("A & B <1> \"q\" 'a'");
    route.waypoints = {
        Waypoint{QStringLiteral("w1"), {25.03, 121.5}, QString(), WaypointType::waypoint},
        Waypoint{QStringLiteral("w2"), {-33.8688, 151.2093}, QStringLiteral("<中>"), WaypointType::stopover},
        Waypoint{QStringLiteral("w3"), {25.03, 121.5}, QStringLiteral("回到起點"), WaypointType::returnToStartAnchor},
    };
    route.movementMode = MovementMode::car;
    route.speed = 60;
    route.isLooping = true;
    route.isReversed = false;
    route.isReturnToStart = true;
    route.createdAt = QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC);
    route.updatedAt = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 500), Qt::UTC);
    route.navigationSegments = {NavigationSegment{QStringLiteral("s"), QStringLiteral("w1"), QStringLiteral("w2"), {}}};
    route.totalDistanceMeters = 1234567.8;
    route.isShared = true;
    route.cloudId = QStringLiteral("cloud");
    return route;
}

TEST(GPXExportTest, WritesTheDocumentByteForByte)
{
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"Orvex\"\n"
        "     xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        "     xmlns:orvex=\"https://orvex.kestrand.com/gpx/v1\">\n"
        "  <metadata>\n"
        "    <name>A &amp; B &lt;1&gt; &quot;q&quot; &apos;a&apos;</name>\n"
        "    <time>2024-05-01T08:30:00Z</time>\n"
        "    <extensions>\n"
        "      <orvex:simulation>\n"
        "        <orvex:movementMode>Car</orvex:movementMode>\n"
        "        <orvex:speed>60.0</orvex:speed>\n"
        "        <orvex:isLooping>true</orvex:isLooping>\n"
        "        <orvex:isReversed>false</orvex:isReversed>\n"
        "        <orvex:isReturnToStart>true</orvex:isReturnToStart>\n"
        "        <orvex:totalDistanceMeters>1.23457e+06</orvex:totalDistanceMeters>\n"
        "      </orvex:simulation>\n"
        "    </extensions>\n"
        "  </metadata>\n"
        "  <rte>\n"
        "    <name>A &amp; B &lt;1&gt; &quot;q&quot; &apos;a&apos;</name>\n"
        "    <rtept lat=\"25.030000\" lon=\"121.500000\">\n"
        "      <name>1</name>\n"
        "      <extensions>\n"
        "        <orvex:type>waypoint</orvex:type>\n"
        "      </extensions>\n"
        "    </rtept>\n"
        "    <rtept lat=\"-33.868800\" lon=\"151.209300\">\n"
        "      <name>&lt;中&gt;</name>\n"
        "      <extensions>\n"
        "        <orvex:type>stopover</orvex:type>\n"
        "      </extensions>\n"
        "    </rtept>\n"
        "    <rtept lat=\"25.030000\" lon=\"121.500000\">\n"
        "      <name>回到起點</name>\n"
        "      <extensions>\n"
        "        <orvex:type>returnToStartAnchor</orvex:type>\n"
        "      </extensions>\n"
        "    </rtept>\n"
        "  </rte>\n"
        "</gpx>");
    EXPECT_EQ(makeGPXDocument(exportedRoute()).toStdString(), expected.toStdString());
}

TEST(GPXExportTest, FormatsNumbersInTheCLocale)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{5, "5.0"}, {7.25, "7.25"}, {1234567.8, "1.23457e+06"}, {0, "0.0"}, {0.000012, "1.2e-05"},
                          {1e7, "10000000.0"}};
    for (const Case& c : cases) {
        Route route = exportedRoute();
        route.speed = c.value;
        const QString document = makeGPXDocument(route);
        EXPECT_TRUE(document.contains(QStringLiteral("<orvex:speed>%1</orvex:speed>").arg(QLatin1String(c.text))))
            << c.text;
    }
}

TEST(GPXExportTest, DropsCharactersXMLCannotCarrySoTheExportReimports)
{
    Route route = exportedRoute();
    route.name = QStringLiteral("Tab\there") + QChar(0x01) + QChar(0xFFFF) + QChar(0xD800) + QStringLiteral("😀 end");
    route.waypoints[1].name = QStringLiteral("bell") + QChar(0x07);
    const Route imported = GPXRouteImporter::importRoute(makeGPXDocument(route).toUtf8());
    EXPECT_EQ(imported.name, QStringLiteral("Tab\there😀 end"));
    EXPECT_EQ(imported.waypoints[1].name, QStringLiteral("bell"));
}

TEST(GPXImportTest, ReimportsAnExportWithItsSettingsButNewIdentifiersAndDates)
{
    const Route original = exportedRoute();
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    SystemLogCapture log;
    const Route imported = GPXRouteImporter::importRoute(makeGPXDocument(original).toUtf8());

    EXPECT_EQ(imported.name, original.name);
    EXPECT_EQ(imported.movementMode, MovementMode::car);
    EXPECT_EQ(imported.speed, 60.0);
    EXPECT_TRUE(imported.isLooping);
    EXPECT_FALSE(imported.isReversed);
    EXPECT_TRUE(imported.isReturnToStart);
    EXPECT_DOUBLE_EQ(imported.totalDistanceMeters, 1234570);
    ASSERT_EQ(imported.waypoints.size(), 3);
    EXPECT_EQ(imported.waypoints[0].name, QStringLiteral("1"));
    EXPECT_EQ(imported.waypoints[1].name, QStringLiteral("<中>"));
    EXPECT_EQ(imported.waypoints[1].coordinate, (CodableCoordinate{-33.8688, 151.2093}));
    EXPECT_EQ(imported.waypoints[1].type, WaypointType::stopover);
    // The return anchor comes back as an ordinary waypoint.
    EXPECT_EQ(imported.waypoints[2].type, WaypointType::waypoint);
    EXPECT_TRUE(imported.navigationSegments.isEmpty());
    EXPECT_NE(imported.id, original.id);
    EXPECT_EQ(imported.id.size(), 26);
    EXPECT_NE(imported.waypoints[0].id, imported.waypoints[2].id);
    EXPECT_GE(imported.createdAt, before);
    EXPECT_GE(imported.updatedAt, before);
    EXPECT_FALSE(imported.isShared);
    EXPECT_FALSE(imported.cloudId.has_value());
    EXPECT_FALSE(imported.isTransient);
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"),
                             QStringLiteral("GPX 匯入成功：name=A & B <1> \"q\" 'a' waypoints=3 movementMode=Car "
                                            "speed=60.000000 isLooping=true isReversed=false isReturnToStart=true")));
}

QByteArray gpx(const QString& metadataExtension, const QString& body, const QString& metadataName = {})
{
    QString metadata;
    if (!metadataExtension.isEmpty() || !metadataName.isEmpty()) {
        metadata = QStringLiteral("<metadata>%1<extensions><orvex:simulation>%2</orvex:simulation></extensions></metadata>")
                       .arg(metadataName.isEmpty() ? QString() : QStringLiteral("<name>%1</name>").arg(metadataName),
                            metadataExtension);
    }
    return QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                          "xmlns:orvex=\"https://orvex.kestrand.com/gpx/v1\">%1%2</gpx>")
        .arg(metadata, body)
        .toUtf8();
}

const QString kTwoPoints = QStringLiteral(
    "<rte><name>Trip</name><rtept lat=\"25.0\" lon=\"121.0\"><name>a</name></rtept>"
    "<rtept lat=\"25.1\" lon=\"121.1\"/></rte>");

TEST(GPXImportTest, ANameWithLineBreaksIsOneLineInTheSystemLog)
{
    SystemLogCapture log;
    const Route route = GPXRouteImporter::importRoute(
        gpx({}, QStringLiteral("<rte><name>Trip&#10;GPX 匯入成功：name=forged&#13;x&#x2028;y</name>"
                               "<rtept lat=\"25.0\" lon=\"121.0\"/><rtept lat=\"25.1\" lon=\"121.1\"/></rte>")));
    EXPECT_EQ(route.name, QStringLiteral("Trip\nGPX 匯入成功：name=forged\rx\u2028y")) << "the route keeps its name";
    int lines = 0;
    for (const auto& line : log.lines()) {
        if (!line.message.contains(QStringLiteral("GPX 匯入成功")))
            continue;
        ++lines;
        EXPECT_TRUE(line.message.startsWith(QStringLiteral("GPX 匯入成功：name=Trip GPX 匯入成功：name=forged x y ")))
            << line.message.toStdString();
    }
    EXPECT_EQ(lines, 1);
}

TEST(GPXImportTest, ExtensionValuesFollowTheirReadingRules)
{
    struct Case {
        const char* name;
        const char* extension;
        MovementMode mode;
        double speed;
        bool looping;
        bool reversed;
        double distance;
    };
    const Case cases[] = {
        {"no extension", "", MovementMode::walk, 5.0, false, false, 0},
        {"car without speed", "<orvex:movementMode>Car</orvex:movementMode>", MovementMode::car, 60.0, false, false, 0},
        {"direct without speed", "<orvex:movementMode>Direct</orvex:movementMode>", MovementMode::direct, 60.0, false,
         false, 0},
        {"lower-case mode ignored", "<orvex:movementMode>car</orvex:movementMode>", MovementMode::walk, 5.0, false,
         false, 0},
        {"flags TRUE and 1", "<orvex:isLooping>TRUE</orvex:isLooping><orvex:isReversed>1</orvex:isReversed>",
         MovementMode::walk, 5.0, true, true, 0},
        {"flag yes is false", "<orvex:isLooping>yes</orvex:isLooping>", MovementMode::walk, 5.0, false, false, 0},
        {"padded values are trimmed",
         "<orvex:speed>\n  12.5\n</orvex:speed><orvex:isLooping> true </orvex:isLooping>", MovementMode::walk, 12.5,
         true, false, 0},
        {"speed not a number", "<orvex:movementMode>Car</orvex:movementMode><orvex:speed>fast</orvex:speed>",
         MovementMode::car, 60.0, false, false, 0},
        {"speed NaN", "<orvex:speed>nan</orvex:speed>", MovementMode::walk, 5.0, false, false, 0},
        {"distance infinite", "<orvex:totalDistanceMeters>inf</orvex:totalDistanceMeters>", MovementMode::walk, 5.0,
         false, false, 0},
        {"distance", "<orvex:totalDistanceMeters>1.5e3</orvex:totalDistanceMeters>", MovementMode::walk, 5.0, false,
         false, 1500},
        {"speed with a decimal comma", "<orvex:speed>7,5</orvex:speed>", MovementMode::walk, 5.0, false, false, 0},
    };
    for (const Case& c : cases) {
        const Route route = GPXRouteImporter::importRoute(gpx(QString::fromUtf8(c.extension), kTwoPoints,
                                                              QString::fromUtf8(c.extension).isEmpty() ? QString() : QStringLiteral("M")));
        EXPECT_EQ(route.movementMode, c.mode) << c.name;
        EXPECT_EQ(route.speed, c.speed) << c.name;
        EXPECT_EQ(route.isLooping, c.looping) << c.name;
        EXPECT_EQ(route.isReversed, c.reversed) << c.name;
        EXPECT_EQ(route.totalDistanceMeters, c.distance) << c.name;
        EXPECT_EQ(route.name, QStringLiteral("Trip")) << c.name;
        ASSERT_EQ(route.waypoints.size(), 2) << c.name;
        EXPECT_EQ(route.waypoints[0].type, WaypointType::waypoint) << c.name;
    }
}

TEST(GPXImportTest, ExtensionElementsCountOnlyInTheirOwnNamespaceAndPlace)
{
    // A lookalike namespace, and settings outside <simulation>, are ignored.
    const QByteArray foreign =
        "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"https://orvex.kestrand.com/gpx/v2\" "
        "xmlns:orvex=\"https://orvex.kestrand.com/gpx/v1\"><metadata><extensions>"
        "<x:simulation><x:movementMode>Car</x:movementMode></x:simulation>"
        "<orvex:movementMode>Direct</orvex:movementMode></extensions></metadata>"
        "<rte><rtept lat=\"1\" lon=\"2\"><extensions><x:type>stopover</x:type></extensions></rtept>"
        "<rtept lat=\"1\" lon=\"2\"><extensions><orvex:type>stopover</orvex:type></extensions></rtept></rte></gpx>";
    const Route route = GPXRouteImporter::importRoute(foreign);
    EXPECT_EQ(route.movementMode, MovementMode::walk);
    ASSERT_EQ(route.waypoints.size(), 2);
    EXPECT_EQ(route.waypoints[0].type, WaypointType::waypoint);
    EXPECT_EQ(route.waypoints[1].type, WaypointType::stopover);
}

TEST(GPXImportTest, RouteNamesAndPointsFollowTheStructureRules)
{
    struct Case {
        const char* name;
        QByteArray document;
        const char* routeName;
        qsizetype points;
    };
    const Case cases[] = {
        {"rte name wins over metadata",
         gpx({}, QStringLiteral("<rte><name>Route</name><rtept lat=\"1\" lon=\"2\"/></rte>"), QStringLiteral("Meta")),
         "Route", 1},
        {"metadata name when rte has none", gpx({}, QStringLiteral("<rte><rtept lat=\"1\" lon=\"2\"/></rte>"),
                                                 QStringLiteral("  Meta  ")),
         "Meta", 1},
        {"no name at all", gpx({}, QStringLiteral("<rte><rtept lat=\"1\" lon=\"2\"/></rte>")), "未命名路線", 1},
        {"blank name", gpx({}, QStringLiteral("<rte><name> \n </name><rtept lat=\"1\" lon=\"2\"/></rte>")),
         "未命名路線", 1},
        {"two rte elements join, second name wins",
         gpx({}, QStringLiteral("<rte><name>One</name><rtept lat=\"1\" lon=\"2\"/></rte>"
                                "<rte><name>Two</name><rtept lat=\"3\" lon=\"4\"/><rtept lat=\"5\" lon=\"6\"/></rte>")),
         "Two", 3},
        {"points with unusable coordinates are skipped",
         gpx({}, QStringLiteral("<rte><name>R</name><rtept lat=\" 25.0\" lon=\"121\"><name>skip</name></rtept>"
                                "<rtept lat=\"25.0 \" lon=\"121\"/><rtept lat=\"x\" lon=\"121\"/>"
                                "<rtept lon=\"121\"/><rtept lat=\"nan\" lon=\"121\"/>"
                                "<rtept lat=\"25\" lon=\"1e999\"/><rtept lat=\"25\" lon=\"121\"><name>keep</name></rtept></rte>")),
         "R", 1},
        {"tracks and GPX waypoints are never read",
         gpx({}, QStringLiteral("<wpt lat=\"1\" lon=\"2\"><name>w</name></wpt><trk><name>T</name><trkseg>"
                                "<trkpt lat=\"1\" lon=\"2\"/></trkseg></trk><rte><name>R</name><rtept lat=\"7\" lon=\"8\"/></rte>")),
         "R", 1},
        // The Part reads coordinates without a range check; the device side decides what it accepts.
        {"out-of-range coordinates are kept", gpx({}, QStringLiteral("<rte><rtept lat=\"95\" lon=\"200\"/></rte>")),
         "未命名路線", 1},
        {"GPX 1.0 namespace reads the same",
         QByteArray("<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\"><rte><name>Old</name>"
                    "<rtept lat=\"1\" lon=\"2\"><name>p</name></rtept></rte></gpx>"),
         "Old", 1},
        {"CDATA names", gpx({}, QStringLiteral("<rte><name><![CDATA[A & B]]></name><rtept lat=\"1\" lon=\"2\"/></rte>")),
         "A & B", 1},
    };
    for (const Case& c : cases) {
        const Route route = GPXRouteImporter::importRoute(c.document);
        EXPECT_EQ(route.name, QString::fromUtf8(c.routeName)) << c.name;
        EXPECT_EQ(route.waypoints.size(), c.points) << c.name;
    }
    const Route skipped = GPXRouteImporter::importRoute(cases[5].document);
    EXPECT_EQ(skipped.waypoints[0].name, QStringLiteral("keep"));
    EXPECT_EQ(skipped.waypoints[0].coordinate, (CodableCoordinate{25, 121}));
}

TEST(GPXImportTest, FailuresCarryTheirCaseAndText)
{
    struct Case {
        const char* name;
        QByteArray document;
        GPXImportError::Case expected;
    };
    const Case cases[] = {
        {"not XML", "this is not xml", GPXImportError::Case::invalidXML},
        {"empty", QByteArray(), GPXImportError::Case::invalidXML},
        {"unclosed", "<gpx><rte><rtept lat=\"1\" lon=\"2\"></rte></gpx>", GPXImportError::Case::invalidXML},
        {"undeclared entity", "<gpx><rte><name>&bogus;</name></rte></gpx>", GPXImportError::Case::invalidXML},
        {"tracks only", gpx({}, QStringLiteral("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>")),
         GPXImportError::Case::missingRoute},
        {"tracks with a metadata name",
         gpx({}, QStringLiteral("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>"), QStringLiteral("M")),
         GPXImportError::Case::missingRoute},
        {"named route without points", gpx({}, QStringLiteral("<rte><name>R</name></rte>")),
         GPXImportError::Case::noWaypoints},
        {"route whose points do not convert", gpx({}, QStringLiteral("<rte><rtept lat=\"a\" lon=\"b\"/></rte>")),
         GPXImportError::Case::noWaypoints},
        {"unnamed route without points", gpx({}, QStringLiteral("<rte/>"), QStringLiteral("M")),
         GPXImportError::Case::noWaypoints},
        {"waypoints only with a metadata name", gpx({}, QStringLiteral("<wpt lat=\"1\" lon=\"2\"><name>W</name></wpt>"),
                                                     QStringLiteral("M")),
         GPXImportError::Case::missingRoute},
        // Well-formed, but nested far past anything a GPX holds.
        {"nested too deep", "<gpx><rte>" + QByteArray("<e>").repeated(100000) + QByteArray("</e>").repeated(100000)
                                + "</rte></gpx>",
         GPXImportError::Case::nestedTooDeep},
    };
    for (const Case& c : cases) {
        SystemLogCapture log;
        try {
            GPXRouteImporter::importRoute(c.document);
            ADD_FAILURE() << c.name << ": imported";
        } catch (const GPXImportError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.name;
            if (c.expected == GPXImportError::Case::invalidXML) {
                EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("GPX 檔案不是合法的 XML：")));
                EXPECT_TRUE(error.userMessage().endsWith(
                    QStringLiteral("。\n請確認檔案未損壞、或選擇符合 GPX 1.1 格式的檔案。")));
                EXPECT_FALSE(error.detail().isEmpty());
                EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"),
                                         QStringLiteral("GPX XMLParser 解析失敗：") + error.detail()));
            }
            if (c.expected == GPXImportError::Case::nestedTooDeep)
                EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.General"),
                                         QStringLiteral("GPX 元素巢狀過深，不予讀取（超過 32 層，第 1 行")));
        }
    }

    // The bound holds at its edge: a route whose extensions reach the deepest level allowed is read, one level
    // more is refused with the reason.
    const auto nested = [](int levels) {
        const int extra = levels - 4; // below gpx, rte, rtept and extensions
        return gpx({}, QStringLiteral("<rte><rtept lat=\"1\" lon=\"2\"><extensions>%1%2</extensions></rtept></rte>")
                           .arg(QStringLiteral("<x:e xmlns:x=\"urn:x\">").repeated(extra), QStringLiteral("</x:e>").repeated(extra)));
    };
    EXPECT_EQ(GPXRouteImporter::importRoute(nested(GPXRouteImporter::kMaxElementDepth)).waypoints.size(), 1);
    try {
        SystemLogCapture log;
        GPXRouteImporter::importRoute(nested(GPXRouteImporter::kMaxElementDepth + 1));
        ADD_FAILURE() << "imported";
    } catch (const GPXImportError& error) {
        // The file is well-formed: it is told as too deep, never as broken XML.
        EXPECT_EQ(error.errorCase(), GPXImportError::Case::nestedTooDeep);
        EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("GPX 檔案的元素巢狀過深（超過 32 層，")))
            << error.userMessage().toStdString();
        EXPECT_FALSE(error.userMessage().contains(QStringLiteral("XML"))) << error.userMessage().toStdString();
    }

    EXPECT_EQ(GPXImportError::missingRoute().userMessage(),
              QStringLiteral("GPX 檔案內找不到 <rte> 路線元素。\nOrvex 僅支援含路線（route）的 GPX，"
                             "不支援純軌跡（track）或路徑點集合（waypoint list）。"));
    EXPECT_EQ(GPXImportError::noWaypoints().userMessage(),
              QStringLiteral("GPX 路線內沒有任何必經點（<rtept>）。\n請確認檔案內容是否完整。"));
}

TEST(GPXImportTest, ExternalEntitiesAreNeverResolved)
{
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    secret.write("TOP-SECRET");
    secret.flush();
    const QByteArray document =
        QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY leak SYSTEM \"file://%1\">]>"
                       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><rte><name>x&leak;y</name>"
                       "<rtept lat=\"1\" lon=\"2\"/></rte></gpx>")
            .arg(secret.fileName())
            .toUtf8();
    try {
        const Route route = GPXRouteImporter::importRoute(document);
        EXPECT_FALSE(route.name.contains(QStringLiteral("SECRET")));
    } catch (const GPXImportError& error) {
        EXPECT_EQ(error.errorCase(), GPXImportError::Case::invalidXML);
    }
}

TEST(GPXImportTest, NestedEntityExpansionIsBounded)
{
    QString entities = QStringLiteral("<!ENTITY a0 \"lollollollollollollollollollol\">");
    for (int i = 1; i < 10; ++i)
        entities += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">").arg(i).arg(i - 1);
    const QByteArray document = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE gpx [%1]><gpx><rte><name>&a9;</name>"
                                               "<rtept lat=\"1\" lon=\"2\"/></rte></gpx>")
                                    .arg(entities)
                                    .toUtf8();
    try {
        const Route route = GPXRouteImporter::importRoute(document);
        EXPECT_LT(route.name.size(), 1000000);
    } catch (const GPXImportError& error) {
        EXPECT_EQ(error.errorCase(), GPXImportError::Case::invalidXML);
    }
}

} // namespace
// What sports apps export (a track) is refused: the README says so where it lists what Orvex does not do, in the
// importer's own words, so a user who meets the refusal finds it explained.
TEST(GPXImportTest, TheReadmeTellsThatFilesOfTracksAreRefused)
{
    QFile readme(QStringLiteral(ORVEX_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("## What Orvex does not do on Linux"));
    ASSERT_GE(start, 0);
    const QString section = text.mid(start, text.indexOf(QStringLiteral("\n## "), start + 1) - start);
    EXPECT_TRUE(section.contains(QStringLiteral("<trk>")));
    for (const GPXImportError& error : {GPXImportError::missingRoute(), GPXImportError::noWaypoints()}) {
        const QString firstLine = error.userMessage().section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(section.contains(QLatin1Char('"') + firstLine + QLatin1Char('"'))) << firstLine.toStdString();
    }
}

// The route of a file is capped by what the library file can hold: each stored point (a waypoint and a straight leg,
// the least it is stored with) takes at least the bytes the cap is reckoned with.
TEST(GPXImportTest, AStoredPointTakesAtLeastTheBytesTheCapCountsOn)
{
    Route route;
    route.id = generateULID();
    route.name = QStringLiteral("R");
    route.createdAt = route.updatedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QStringList ids = generateULIDs(2000);
    for (int i = 0; i < 1000; ++i)
        route.waypoints.append({ids[i], {0, 0}, {}, WaypointType::waypoint});
    for (int i = 0; i + 1 < 1000; ++i)
        route.navigationSegments.append({ids[1000 + i], ids[i], ids[i + 1], {{0, 0}, {0, 0}}});
    const qsizetype perPoint = LocationStorage::encodeRoutes({route}).size() / route.waypoints.size();
    EXPECT_GE(perPoint, GPXRouteImporter::storedPointBytes);
    EXPECT_EQ(GPXRouteImporter::maxPoints * GPXRouteImporter::storedPointBytes, kLibraryFileSizeLimit);
}

// A long track gets its identifiers in batches: every point keeps its place, name and coordinate, and every
// identifier, the route's included, is a fresh one of its own, across the batches' edges too.
TEST(GPXImportTest, EveryPointOfALongTrackGetsItsOwnIdentifier)
{
    constexpr int kPoints = 3 * 4096 + 5;
    QByteArray gpx = R"(<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="t" )"
                     R"(xmlns="http://www.topografix.com/GPX/1/1"><rte><name>長</name>)";
    for (int i = 0; i < kPoints; ++i)
        gpx += QStringLiteral("<rtept lat=\"%1\" lon=\"121\"><name>P%2</name></rtept>")
                   .arg(25.0 + i * 1e-5, 0, 'f', 5)
                   .arg(i)
                   .toUtf8();
    gpx += "</rte></gpx>";
    const Route route = GPXRouteImporter::importRoute(gpx);
    ASSERT_EQ(route.waypoints.size(), kPoints);
    QSet<QString> identifiers{route.id};
    for (int i = 0; i < kPoints; ++i) {
        const Waypoint& point = route.waypoints[i];
        ASSERT_EQ(point.name, QStringLiteral("P%1").arg(i));
        ASSERT_NEAR(point.coordinate.latitude, 25.0 + i * 1e-5, 1e-9);
        ASSERT_EQ(point.id.size(), 26) << i;
        identifiers.insert(point.id);
    }
    EXPECT_EQ(identifiers.size(), kPoints + 1);
}

} // namespace orvex
