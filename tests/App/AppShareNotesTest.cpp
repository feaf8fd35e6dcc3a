// The note a new share leaves until its place file holds it, in the app as main builds it (a private Secret Service,
// the fake web service, a data folder on a disk that can be taken away): a write-back that fails keeps the note, and
// the first later save that holds the share's id ends it in the same run, while a note the saved list does not hold
// stays for the next start.
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/ShareSheets/SharePoiSheet.h"
#include "Orvex/Sharing/PendingShares.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/RemovableDisk.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QJsonObject>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using namespace Qt::StringLiterals;

namespace {

LocationBookmark place(const QString& id, const QString& title)
{
    LocationBookmark bookmark;
    bookmark.id = id;
    bookmark.title = title;
    bookmark.coordinate = {25.027, 121.576};
    bookmark.createdAt = bookmark.updatedAt = QDateTime::currentDateTimeUtc();
    return bookmark;
}

QList<LocationBookmark> placesOnDisk(const QString& folder)
{
    QFile file(folder + u"/locations.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return LocationStorage::decodeBookmarks(file.readAll());
}

class AppShareNotes : public testing::Test, protected RemovableDisk {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        // Read when the app's services are made.
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url().toString());
        BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, web.url().toString());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        web.mergeState(u"account"_s,
                       QJsonObject{{"now", double(now.toSecsSinceEpoch())}, {"currentRefresh", "refresh-1"}});
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, now.addSecs(3600)});
        app = std::make_unique<AppOverRouter>(u"http://127.0.0.1:9"_s, profile());
    }

    void TearDown() override
    {
        app.reset();
        BundleInfo::removeValue(u"OrvexWebBaseURL"_s);
        BundleInfo::removeValue(u"OrvexWebApiBaseURL"_s);
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    LocationStorage& storage() { return app->container().locationStorage(); }

    // Opens the place's share sheet from its row, picks a category and sends it.
    void share(const LocationBookmark& bookmark)
    {
        app->panel().bookmarkRow(bookmark).onShare(bookmark);
        SharePoiSheet* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (SharePoiSheet* candidate : app->window().findChildren<SharePoiSheet*>())
                if (candidate->isVisible())
                    sheet = candidate;
            return sheet != nullptr && !sheet->viewModel().categories().isEmpty();
        }, 20000)) << web.serverLog().constData();
        sheet->viewModel().setCategoryId(u"nature"_s);
        ASSERT_TRUE(waitUntil([&] { return sheet->primaryButton()->isEnabled(); }));
        sheet->primaryButton()->click();
    }

    FakeWebService web;
    std::unique_ptr<AppOverRouter> app;
};

} // namespace

TEST_F(AppShareNotes, AShareWhoseWriteBackFailedIsForgottenOnceALaterSaveHoldsIt)
{
    const LocationBookmark shared = place(u"01HZ0000000000000000000001"_s, u"象山步道"_s);
    const LocationBookmark other = place(u"01HZ0000000000000000000002"_s, u"河濱公園"_s);
    storage().setBookmarks({shared, other});
    ASSERT_TRUE(runTask([&]() -> QCoro::Task<bool> { co_return co_await storage().saveBookmarks(); }()));

    // The disk goes away while the upload is at the service.
    web.mergeState(u"sharing"_s, QJsonObject{{"_delay", 1.0}});
    share(shared);
    ASSERT_TRUE(waitUntil([&] { return !web.requests(u"/shared/pois"_s).isEmpty(); }, 20000));
    const QString cloudId = web.requests(u"/shared/pois"_s).first().json.toObject().value("id").toString();
    ASSERT_FALSE(cloudId.isEmpty());
    unmount();
    ASSERT_TRUE(waitUntil([] { return !QuitHolds::shared().isHeldBy(QuitHolds::shareUpload); }, 20000));
    // The upload's hold ends with the reply; the write-back it hands on fails a moment later.
    ASSERT_TRUE(waitUntil([&] { return storage().saveFailure(LocationStorage::bookmarksFileName).has_value(); }, 20000))
        << "the write-back failed";
    ASSERT_EQ(storage().bookmarks().first().cloudId, std::optional(cloudId)) << "shared for this run";
    mount();
    QList<PendingShare> notes = PendingShares::load();
    ASSERT_EQ(notes.size(), 1) << "the note is the only record on disk of the share";
    EXPECT_EQ(notes.first().cloudId, cloudId);

    // A share of another place whose answer is still unknown: its place does not hold it.
    const PendingShare unknown{PendingShare::Kind::poi, other.id, u"cloud-unknown"_s, QDateTime::currentDateTimeUtc()};
    PendingShares::add(unknown);

    // The disk is back; the next save of the places (a third place deleted) holds the share.
    const LocationBookmark third = place(u"01HZ0000000000000000000003"_s, u"貓空"_s);
    QList<LocationBookmark> places = storage().bookmarks();
    places.append(third);
    storage().setBookmarks(places);
    app->panel().deleteBookmark(third);
    ASSERT_TRUE(waitUntil([&] { return !storage().saveFailure(LocationStorage::bookmarksFileName); }, 10000));
    const QList<LocationBookmark> onDisk = placesOnDisk(disk());
    ASSERT_EQ(onDisk.size(), 2);
    EXPECT_EQ(onDisk.first().cloudId, std::optional(cloudId));
    EXPECT_TRUE(waitUntil([] { return PendingShares::load().size() == 1; }, 5000))
        << "the note outlived a save that holds its share";
    EXPECT_EQ(PendingShares::load(), QList<PendingShare>{unknown}) << "a note the file does not hold stays";

    // A save of the routes holds no place's share: the note of the unknown one is left as it is.
    runTask([&]() -> QCoro::Task<bool> { co_return co_await storage().saveRoutes(); }());
    EXPECT_EQ(PendingShares::load(), QList<PendingShare>{unknown});
    EXPECT_EQ(web.state(u"sharing"_s).value("pois").toObject().size(), 1);
}
