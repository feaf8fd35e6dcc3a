#include "Orvex/Marketplace/PoiImportCoordinator.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/MarketplaceLinkImport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"

using namespace Qt::StringLiterals;

namespace orvex {

PoiImportCoordinator::PoiImportCoordinator(MarketplaceImportServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.notifications)
        m_services.notifications = &NotificationCenter::defaultCenter();
}

QString PoiImportCoordinator::uniqueBookmarkTitle(const QString& title) const
{
    QSet<QString> titles;
    for (const LocationBookmark& bookmark : m_services.storage->bookmarks())
        titles.insert(bookmark.title);
    return uniqueImportedName(title, titles);
}

QCoro::Task<LocationBookmark> PoiImportCoordinator::saveImportedPoi(MarketplacePoiDetailDto detail)
{
    QPointer<PoiImportCoordinator> self(this);
    LocationBookmark bookmark;
    bookmark.id = generateULID();
    bookmark.title = uniqueBookmarkTitle(detail.title);
    bookmark.coordinate = CodableCoordinate{detail.latitude, detail.longitude};
    bookmark.symbolName = detail.symbolName;
    bookmark.description = detail.description;
    bookmark.isFavorite = false;
    bookmark.createdAt = bookmark.updatedAt = QDateTime::currentDateTimeUtc();
    bookmark.categoryId = detail.categoryId;
    bookmark.subcategoryId = detail.subcategoryId;
    bookmark.coverImageUrl = detail.coverImageUrl;
    bookmark.isShared = false;
    bookmark.cloudId = detail.id;

    QList<LocationBookmark> bookmarks = m_services.storage->bookmarks();
    bookmarks.append(bookmark);
    m_services.storage->setBookmarks(std::move(bookmarks));
    const bool written = co_await m_services.storage->saveBookmarks();
    if (!self)
        throw CancelledError();
    if (!written) {
        QList<LocationBookmark> after = m_services.storage->bookmarks();
        after.removeIf([&](const LocationBookmark& b) { return b.id == bookmark.id; });
        m_services.storage->setBookmarks(std::move(after));
        qCCritical(lcURLScheme, "寫入本地 POI 失敗：title=%s", qUtf8Printable(bookmark.title));
        throw MarketplaceSaveError(u"無法儲存地點。\n本機地點檔案寫入失敗。\n請確認磁碟空間與權限後再試。"_s);
    }
    qCInfo(lcURLScheme, "已寫入本地 POI：title=%s", qUtf8Printable(bookmark.title));
    qCDebug(lcURLScheme, "cloudId=%s", qUtf8Printable(shortMarketplaceId(detail.id)));
    co_return bookmark;
}

QCoro::Task<LocationBookmark> PoiImportCoordinator::install(QString id)
{
    QPointer<PoiImportCoordinator> self(this);
    auto installing = m_services.installService->installPoi(id);
    const MarketplaceInstallPoiResponse reply = co_await std::move(installing);
    if (!self)
        throw CancelledError();
    LocationBookmark bookmark = co_await saveImportedPoi(reply.poi);
    if (!self)
        throw CancelledError();
    m_services.notifications->post(AppNotification::importedPoiDidSave,
                                   {{u"bookmarkId"_s, bookmark.id}, {u"title"_s, bookmark.title}});
    if (m_services.logStore)
        m_services.logStore->append(LogEntry::make(LogLevel::info, {{u"地點 "_s, LogSegmentRole::plain},
                                                                    {u"「"_s + bookmark.title + u"」"_s, LogSegmentRole::name},
                                                                    {u" 已從市集下載"_s, LogSegmentRole::plain}}));
    co_return bookmark;
}

QCoro::Task<LocationBookmark> PoiImportCoordinator::installFromDetail(MarketplacePoiDetailDto detail)
{
    co_return co_await install(detail.id);
}

QCoro::Task<> PoiImportCoordinator::importPoi(QString id)
{
    const QString normalized = normalizeMarketplaceId(id, MarketplaceItemKind::poi);
    MarketplaceLinkImportTexts texts{
        u"開始下載 POI %1"_s,
        u"地點 %1 已在下載中，忽略重複的連結"_s,
        {MarketplaceAlert::Style::warning, u"請先登入後再收藏地點"_s,
         u"從市集收藏地點需要先登入帳號。\n您可以按視窗左上角工具列上的帳號按鈕（人像圖示）登入或註冊，再重新點擊連結。"_s, {u"知道了"_s}},
        u"收藏地點"_s,
        {MarketplaceAlert::Style::informational, u"要收藏這個地點嗎？"_s,
         u"從 Orvex 市集收藏地點到本機。\n地點編號：…"_s + shortMarketplaceId(normalized) +
             u"\n收藏後會出現在右側「位置」列表，並自動選取。"_s,
         {u"收藏"_s, u"取消"_s}},
        u"收藏地點失敗"_s};
    QPointer<PoiImportCoordinator> self(this);
    auto installing = [self, normalized]() -> QCoro::Task<> {
        if (!self)
            throw CancelledError();
        // Only a link logs the start in the app's log: the detail sheet shows its own progress.
        if (self->m_services.logStore)
            self->m_services.logStore->log(LogLevel::info, u"從 Orvex 雲端下載地點中…"_s);
        auto task = self->install(normalized);
        co_await std::move(task);
    };
    auto flow = runMarketplaceLinkImport(this, m_services, m_running, normalized, std::move(texts), installing);
    co_await std::move(flow);
}

} // namespace orvex
