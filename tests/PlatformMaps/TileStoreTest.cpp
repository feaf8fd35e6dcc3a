// The tile store against a real loopback server: a source whose tiles stop coming is told once, with the cause, the
// host and what to do, however many tiles fail; its first tile that downloads again is told once too.
#include "Orvex/Platform/Maps/TileStore.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;

namespace orvex {
namespace {

QByteArray pngTile()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 240));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Four tiles of zoom 3 in row `row` of the source.
QList<TileKey> row(const QString& urlTemplate, int row)
{
    return {{urlTemplate, 3, 0, row}, {urlTemplate, 3, 1, row}, {urlTemplate, 3, 2, row}, {urlTemplate, 3, 3, row}};
}

// A source of tiles served by `server`, and where it is.
struct Source {
    QString origin;
    QString urlTemplate;
    MapServiceSettings settings;
};
Source sourceOf(const LoopbackHttpServer& server)
{
    Source source;
    source.origin = u"http://127.0.0.1:%1"_s.arg(server.port());
    source.urlTemplate = source.origin + u"/{z}/{x}/{y}.png"_s;
    source.settings.standardTilesURL = source.urlTemplate;
    return source;
}

LoopbackHttpServer::Reply pictureReply(const QByteArray& body)
{
    LoopbackHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = body;
    return reply;
}

class TileStoreTest : public ::testing::Test {
protected:
    QTemporaryDir m_cache;
    QObject m_requester;

    // Asks for `keys` and waits until each has loaded or failed.
    void load(TileStore& store, const QList<TileKey>& keys)
    {
        QSignalSpy loaded(&store, &TileStore::tileLoaded);
        QSignalSpy failed(&store, &TileStore::tileFailed);
        store.request(&m_requester, keys);
        ASSERT_TRUE(test::waitUntil([&] { return loaded.size() + failed.size() >= keys.size(); }, 10000));
    }
};

TEST_F(TileStoreTest, ASourceThatStopsAnsweringIsToldOnceAndItsReturnOnce)
{
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Reply reply;
        reply.closeWithoutAnswer = true;
        return reply;
    });
    const auto [origin, urlTemplate, settings] = sourceOf(server);
    TileStore store(settings, m_cache.path());
    QSignalSpy failing(&store, &TileStore::tileSourceFailing);
    QSignalSpy recovered(&store, &TileStore::tileSourceRecovered);

    // No answer at all: a network failure, told once for the whole screenful.
    load(store, row(urlTemplate, 0));
    ASSERT_EQ(failing.size(), 1);
    const QString message = failing.first().first().toString();
    EXPECT_TRUE(message.startsWith(u"地圖圖磚無法載入：連線中途中斷（"_s + origin)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"\n可能原因：沒有網路連線，或圖磚伺服器無法使用\n解決方式："_s)) << message.toStdString();
    load(store, row(urlTemplate, 1));
    EXPECT_EQ(failing.size(), 1) << "once while the source keeps failing";
    EXPECT_EQ(recovered.size(), 0);

    // Back: the first tile that arrives says so, once.
    const QByteArray tile = pngTile();
    server.setHandler([tile](const LoopbackHttpServer::Request&) { return pictureReply(tile); });
    load(store, row(urlTemplate, 2));
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_EQ(recovered.first().first().toString(), u"地圖圖磚已恢復載入（"_s + origin + u"）"_s);
    load(store, row(urlTemplate, 3));
    EXPECT_EQ(recovered.size(), 1);
    EXPECT_EQ(failing.size(), 1);

    // A server that answers but refuses: its status, and the address to check.
    server.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json(403, "{}"); });
    load(store, row(urlTemplate, 4));
    ASSERT_EQ(failing.size(), 2);
    EXPECT_TRUE(failing.last().first().toString().startsWith(
        u"地圖圖磚無法載入：圖磚伺服器回應錯誤（HTTP 403，"_s + origin + u"）\n可能原因："_s))
        << failing.last().first().toString().toStdString();
}

// Tiles that do not come in time are told like tiles refused; a server that has no tiles for some places and
// answers the others is told once, not at every pan, until it answers every tile wanted again.
TEST_F(TileStoreTest, TilesThatTimeOutAndTilesMissingHereAndThereAreToldOnce)
{
    const QByteArray tile = pngTile();
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Reply reply;
        reply.hang = true;
        return reply;
    });
    auto [origin, urlTemplate, settings] = sourceOf(server);
    // A short limit of the store's own: the server never answers, so only the wait is shortened, not decided.
    settings.timeoutSeconds = 0.2;
    TileStore store(settings, m_cache.path());
    QSignalSpy failing(&store, &TileStore::tileSourceFailing);
    QSignalSpy recovered(&store, &TileStore::tileSourceRecovered);

    load(store, row(urlTemplate, 0));
    ASSERT_EQ(failing.size(), 1);
    EXPECT_TRUE(failing.last().first().toString().startsWith(
        u"地圖圖磚無法載入：連線逾時，伺服器在時限內沒有回應（"_s + origin + u"）\n可能原因：沒有網路連線"_s))
        << failing.last().first().toString().toStdString();
    // The remedy tells when the tile is asked again: after the store's wait, at the next pan, not at once.
    EXPECT_TRUE(failing.last().first().toString().endsWith(u"解決方式：請確認網路連線；失敗的圖磚會在 30 秒後、再次移動地圖時重新載入"_s))
        << failing.last().first().toString().toStdString();
    EXPECT_EQ(store.tile(row(urlTemplate, 0).first()), nullptr);

    // Some tiles missing (x = 1), the others answered: still the one failure, no return told at each pan.
    const auto holey = [tile](const LoopbackHttpServer::Request& request) {
        return request.target.startsWith("/3/1/") ? LoopbackHttpServer::json(404, "{}") : pictureReply(tile);
    };
    server.setHandler(holey);
    for (int y = 1; y <= 3; ++y)
        load(store, row(urlTemplate, y));
    EXPECT_EQ(failing.size(), 1);
    EXPECT_EQ(recovered.size(), 0);
    EXPECT_NE(store.tile(row(urlTemplate, 3).first()), nullptr);

    // Every tile of the screen answered: back, once.
    server.setHandler([tile](const LoopbackHttpServer::Request&) { return pictureReply(tile); });
    load(store, row(urlTemplate, 4));
    EXPECT_EQ(recovered.size(), 1);

    // Missing tiles again, from a source that was working: one failure, with the server's answer, for all pans.
    server.setHandler(holey);
    for (int y = 5; y <= 7; ++y)
        load(store, row(urlTemplate, y));
    ASSERT_EQ(failing.size(), 2);
    EXPECT_TRUE(failing.last().first().toString().startsWith(u"地圖圖磚無法載入：圖磚伺服器回應錯誤（HTTP 404，"_s))
        << failing.last().first().toString().toStdString();
    EXPECT_EQ(recovered.size(), 1);
}

// A tile cut short may decode as the top of a picture: it is a failed download, told as the connection lost, and
// neither shown nor kept on disk.
TEST_F(TileStoreTest, ATileCutShortIsNeitherShownNorKept)
{
    QImage noisy(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x + y * 3) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    noisy.save(&buffer, "JPEG", 90);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Reply reply = pictureReply(jpeg);
        reply.cutShort = true;
        return reply;
    });
    const auto [origin, urlTemplate, settings] = sourceOf(server);
    TileStore store(settings, m_cache.path());
    QSignalSpy failing(&store, &TileStore::tileSourceFailing);
    load(store, row(urlTemplate, 0));
    ASSERT_EQ(failing.size(), 1);
    EXPECT_TRUE(failing.first().first().toString().startsWith(u"地圖圖磚無法載入：連線中途中斷（"_s + origin))
        << failing.first().first().toString().toStdString();
    for (const TileKey& key : row(urlTemplate, 0)) {
        EXPECT_EQ(store.tile(key), nullptr);
        EXPECT_FALSE(store.diskCache().contains(key));
    }
}

TEST_F(TileStoreTest, AClosedPortIsToldAsAServerThatCannotBeReachedAndOfflineSaysNothing)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString urlTemplate = u"http://127.0.0.1:%1/{z}/{x}/{y}.png"_s.arg(closedPort);
    MapServiceSettings settings;
    settings.standardTilesURL = urlTemplate;
    settings.offline = true;
    TileStore store(settings, m_cache.path());
    QSignalSpy failing(&store, &TileStore::tileSourceFailing);

    // The user chose not to download: nothing went wrong.
    load(store, row(urlTemplate, 0));
    EXPECT_EQ(failing.size(), 0);

    settings.offline = false;
    store.setSettings(settings);
    load(store, row(urlTemplate, 1));
    ASSERT_EQ(failing.size(), 1);
    EXPECT_TRUE(failing.first().first().toString().startsWith(
        u"地圖圖磚無法載入：無法連上伺服器（http://127.0.0.1:%1：Connection refused）"_s.arg(closedPort)))
        << failing.first().first().toString().toStdString();
}

// Tiles kept on disk come back from there; one whose file was damaged is downloaded again and its file replaced. A
// server whose answer is no picture is told as such.
TEST_F(TileStoreTest, CachedTilesComeFromDiskAndADamagedOneIsDownloadedAgain)
{
    const QByteArray tile = pngTile();
    int requests = 0;
    bool answersPictures = false;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        ++requests;
        return pictureReply(answersPictures ? tile : QByteArray("<html>quota exceeded</html>"));
    });
    const auto [origin, urlTemplate, settings] = sourceOf(server);
    {
        TileStore store(settings, m_cache.path());
        QSignalSpy failing(&store, &TileStore::tileSourceFailing);
        load(store, row(urlTemplate, 0));
        ASSERT_EQ(failing.size(), 1);
        EXPECT_TRUE(failing.first().first().toString().startsWith(u"地圖圖磚無法載入：圖磚伺服器的回應不是圖磚（"_s
                                                                 + origin + u"）\n可能原因："_s))
            << failing.first().first().toString().toStdString();
        EXPECT_EQ(store.diskCache().tileCount(), 0);

        answersPictures = true;
        load(store, row(urlTemplate, 1));
        EXPECT_EQ(store.diskCache().tileCount(), 4);
    }   // the files are written by the time the store is gone

    QStringList files;
    for (QDirIterator it(m_cache.path(), {u"*.tile"_s}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    ASSERT_EQ(files.size(), 4);
    files.sort();
    {
        QFile damaged(files.front());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("\x89PNG cut short");
    }
    requests = 0;
    TileStore store(settings, m_cache.path());
    QSignalSpy loaded(&store, &TileStore::tileLoaded);
    load(store, row(urlTemplate, 1));
    EXPECT_EQ(loaded.size(), 4);
    EXPECT_EQ(requests, 1) << "only the damaged tile is downloaded";
    for (const TileKey& key : row(urlTemplate, 1))
        EXPECT_NE(store.tile(key), nullptr);
    EXPECT_TRUE(test::waitUntil([&] {
        QFile replaced(files.front());
        return replaced.open(QIODevice::ReadOnly) && replaced.readAll() == tile;
    }));
}

} // namespace
} // namespace orvex
