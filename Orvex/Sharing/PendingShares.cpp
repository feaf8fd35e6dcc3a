#include "Orvex/Sharing/PendingShares.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/SharingService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// Adds and removals run on pool threads: each read-modify-write of the file is one at a time.
std::mutex g_fileMutex;

QString kindText(PendingShare::Kind kind)
{
    return kind == PendingShare::Kind::poi ? u"poi"_s : u"route"_s;
}

std::optional<PendingShare> noteFrom(const QJsonObject& object)
{
    const QString kind = object.value("kind"_L1).toString();
    PendingShare share;
    share.kind = kind == "poi"_L1 ? PendingShare::Kind::poi : PendingShare::Kind::route;
    share.localId = object.value("localId"_L1).toString();
    share.cloudId = object.value("cloudId"_L1).toString();
    share.startedAt = QDateTime::fromString(object.value("startedAt"_L1).toString(), Qt::ISODateWithMs);
    if ((kind == "poi"_L1 || kind == "route"_L1) && !share.localId.isEmpty() && !share.cloudId.isEmpty())
        return share;
    return std::nullopt;
}

// The objects of a top-level array that read on their own: a file cut short (a full disk, a crash of an older
// version) still holds every note written whole before the cut, and each is a share the service may have.
QList<QJsonObject> wholeObjects(const QByteArray& bytes)
{
    QList<QJsonObject> objects;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (c == '{' && depth == 1)
                start = i;
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
            if (depth < 1)
                break;
            if (c == '}' && depth == 1 && start >= 0) {
                const QJsonDocument one = QJsonDocument::fromJson(bytes.mid(start, i - start + 1));
                if (one.isObject())
                    objects.append(one.object());
                start = -1;
            }
        }
    }
    return objects;
}

void writeFile(const QString& path, const QList<PendingShare>& shares);

// Read as the other data files are: no link followed, no FIFO waited on, bounded. What is not a file of ours, or
// does not read as one, is set aside and told, never silently taken for "no notes"; the whole notes of a damaged
// file are kept. A file that cannot be read now (EIO, no permission) is left where it is and throws: replaced, it
// would lose the notes it holds.
QList<PendingShare> readFile(const QString& path)
{
    const DataFileContents contents = readDataFile(path, PendingShares::kFileSizeLimit);
    if (contents.status == DataFileContents::Status::missing)
        return {};
    if (contents.status == DataFileContents::Status::refused && contents.readError != 0)
        throw OrvexError(contents.problem);
    QList<PendingShare> shares;
    QString problem;
    if (contents.status == DataFileContents::Status::refused) {
        problem = contents.problem;
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(contents.bytes, &parseError);
        QList<QJsonObject> objects;
        if (parseError.error == QJsonParseError::NoError && document.isArray()) {
            for (const QJsonValue& value : document.array())
                objects.append(value.toObject());
        } else {
            problem = parseError.error != QJsonParseError::NoError ? u"無法解讀（%1）"_s.arg(parseError.errorString())
                                                                   : u"頂層不是 JSON 陣列"_s;
            objects = wholeObjects(contents.bytes);
        }
        for (const QJsonObject& object : objects) {
            if (const std::optional<PendingShare> share = noteFrom(object))
                shares.append(*share);
        }
    }
    if (problem.isEmpty())
        return shares;
    const QString target = setDataFileAside(path, QDateTime::currentDateTime());
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcSharing(), u"送出中的分享記錄 %1 %2，且無法移開；在移開之前不會覆寫它"_s
                                             .arg(QFileInfo(path).fileName(), problem));
        throw OrvexError(problem);
    }
    QString line = u"送出中的分享記錄 %1 %2，原檔已保留為 %3"_s.arg(QFileInfo(path).fileName(), problem, target);
    if (!shares.isEmpty()) {
        // The whole notes go back under the name, so the next start still settles them.
        try {
            writeFile(path, shares);
            line += u"；其中 %1 筆完整的記錄已保留"_s.arg(shares.size());
        } catch (const std::exception&) {
            line += u"；其中 %1 筆完整的記錄只保留在這次執行中"_s.arg(shares.size());
        }
    }
    LogPanelRelay::warn(lcSharing(), line);
    return shares;
}

void writeFile(const QString& path, const QList<PendingShare>& shares)
{
    if (shares.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QJsonArray array;
    for (const PendingShare& share : shares) {
        array.append(QJsonObject{{"kind"_L1, kindText(share.kind)},
                                 {"localId"_L1, share.localId},
                                 {"cloudId"_L1, share.cloudId},
                                 {"startedAt"_L1, share.startedAt.toUTC().toString(Qt::ISODateWithMs)}});
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFileAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

enum class Lookup { found, missing, unanswered };

QCoro::Task<Lookup> lookUp(QPointer<SharingService> service, PendingShare share)
{
    try {
        if (share.kind == PendingShare::Kind::poi) {
            auto fetching = service->fetchOwnedPoi(share.cloudId);
            co_await std::move(fetching);
        } else {
            auto fetching = service->fetchOwnedRoute(share.cloudId);
            co_await std::move(fetching);
        }
        co_return Lookup::found;
    } catch (const SharingService::Error& error) {
        if (error.kind() == SharingService::Error::Kind::notFound)
            co_return Lookup::missing;
        // A success reply that does not read still says the service has the share.
        if (error.kind() == SharingService::Error::Kind::decode)
            co_return Lookup::found;
    } catch (const std::exception&) {
    }
    co_return Lookup::unanswered;
}

// Writes the share into its route or place when it has none yet; the name it goes by, empty when it is gone.
template<class Item>
QString recordInto(QList<Item> items, const PendingShare& share, const std::function<void(QList<Item>)>& store,
                   const std::function<QString(const Item&)>& nameOf, bool* alreadyShared)
{
    for (Item& item : items) {
        if (item.id != share.localId)
            continue;
        *alreadyShared = item.cloudId.has_value();
        if (!item.cloudId) {
            item.isShared = true;
            item.cloudId = share.cloudId;
            item.updatedAt = QDateTime::currentDateTimeUtc();
            const QString name = nameOf(item);
            store(std::move(items));
            return name;
        }
        return nameOf(item);
    }
    return QString();
}

} // namespace

QString PendingShares::filePath()
{
    return QDir(AppPaths::applicationSupportDirectory()).filePath(u"pendingShares.json"_s);
}

QList<PendingShare> PendingShares::load()
{
    std::lock_guard lock(g_fileMutex);
    return readFile(filePath());
}

void PendingShares::add(const PendingShare& share)
{
    std::lock_guard lock(g_fileMutex);
    const QString path = filePath();
    QList<PendingShare> shares = readFile(path);
    shares.removeIf([&share](const PendingShare& other) { return other.cloudId == share.cloudId; });
    shares.append(share);
    writeFile(path, shares);
}

void PendingShares::remove(const QString& cloudId)
{
    std::lock_guard lock(g_fileMutex);
    const QString path = filePath();
    if (!QFile::exists(path))
        return;
    QList<PendingShare> shares = readFile(path);
    if (shares.removeIf([&cloudId](const PendingShare& share) { return share.cloudId == cloudId; }) > 0
        || shares.isEmpty())
        writeFile(path, shares);
}

namespace {

template<class Item>
void forgetHeld(PendingShare::Kind kind, const QList<Item>& items)
{
    std::lock_guard lock(g_fileMutex);
    const QString path = PendingShares::filePath();
    // Nearly every save finds no notes at all.
    if (!QFileInfo::exists(path))
        return;
    try {
        QList<PendingShare> shares = readFile(path);
        const qsizetype forgotten = shares.removeIf([&](const PendingShare& share) {
            if (share.kind != kind)
                return false;
            return std::any_of(items.cbegin(), items.cend(), [&share](const Item& item) {
                return item.id == share.localId && item.cloudId == share.cloudId;
            });
        });
        if (forgotten == 0)
            return;
        writeFile(path, shares);
        qCInfo(lcSharing, "%lld 筆送出中的分享已寫入資料檔，記錄已刪除", qlonglong(forgotten));
    } catch (const std::exception& error) {
        qCWarning(lcSharing, "無法刪除已寫入資料檔的分享記錄，下次啟動再確認：%s", error.what());
    }
}

} // namespace

void PendingShares::forgetWrittenShares(const QList<Route>& routes)
{
    forgetHeld(PendingShare::Kind::route, routes);
}

void PendingShares::forgetWrittenShares(const QList<LocationBookmark>& places)
{
    forgetHeld(PendingShare::Kind::poi, places);
}

void PendingShares::followSaves(LocationStorage& storage)
{
    storage.setWrittenObservers([](const QList<Route>& routes) { forgetWrittenShares(routes); },
                                [](const QList<LocationBookmark>& places) { forgetWrittenShares(places); });
}

QString PendingShares::newCloudId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QCoro::Task<std::optional<QString>> PendingShares::notedCloudId(PendingShare::Kind kind, QString localId)
{
    try {
        auto loading = runInBackground([] { return load(); });
        const QList<PendingShare> shares = co_await std::move(loading);
        for (const PendingShare& share : shares) {
            if (share.kind == kind && share.localId == localId)
                co_return share.cloudId;
        }
    } catch (const std::exception& error) {
        qCWarning(lcSharing, "無法讀取送出中的分享記錄：%s", error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<> PendingShares::addAsync(PendingShare share)
{
    try {
        auto adding = runInBackground([share] { add(share); });
        co_await std::move(adding);
    } catch (const std::exception& error) {
        qCWarning(lcSharing, "無法記下送出中的分享：%s", error.what());
    }
}

QCoro::Task<> PendingShares::removeAsync(QString cloudId)
{
    try {
        auto removing = runInBackground([cloudId] { remove(cloudId); });
        co_await std::move(removing);
    } catch (const std::exception& error) {
        qCWarning(lcSharing, "無法刪除已完成分享的記錄：%s", error.what());
    }
}

namespace {

QCoro::Task<QString> chooseId(PendingShare::Kind kind, QString localId, PendingShares::ChosenId chosen)
{
    auto finding = PendingShares::notedCloudId(kind, localId);
    const std::optional<QString> noted = co_await std::move(finding);
    // An earlier try's choice stands.
    if (!*chosen)
        *chosen = noted ? *noted : PendingShares::newCloudId();
    // A copy: QCoro moves out of whatever lvalue co_return names, which would empty the choice for the next try.
    const QString id = **chosen;
    co_return id;
}

// The id chosen and noted before the request leaves, so a quit during the upload leaves something to settle.
template <typename Response, typename Input>
QCoro::Task<Response> notedThenPublished(SharingService& service, PendingShare::Kind kind, Input input,
                                         PendingShares::ChosenId cloudId,
                                         QCoro::Task<Response> (SharingService::*publish)(Input, CancellationToken))
{
    QPointer<SharingService> guarded(&service);
    auto choosing = chooseId(kind, input.localId, cloudId);
    const QString id = co_await std::move(choosing);
    input.id = id;
    const PendingShare note{kind, input.localId, id, QDateTime::currentDateTimeUtc()};
    auto noting = PendingShares::addAsync(note);
    co_await std::move(noting);
    if (!guarded)
        throw SharingService::Error(SharingService::Error::Kind::offline);
    auto publishing = (guarded.data()->*publish)(std::move(input), CancellationToken{});
    co_return co_await std::move(publishing);
}

} // namespace

QCoro::Task<SharedRouteResponse> PendingShares::publishRoute(SharingService& service, CreateSharedRouteInput input,
                                                             ChosenId cloudId)
{
    return notedThenPublished(service, PendingShare::Kind::route, std::move(input), std::move(cloudId),
                              &SharingService::publishRoute);
}

QCoro::Task<SharedPoiResponse> PendingShares::publishPoi(SharingService& service, CreateSharedPoiInput input,
                                                         ChosenId cloudId)
{
    return notedThenPublished(service, PendingShare::Kind::poi, std::move(input), std::move(cloudId),
                              &SharingService::publishPoi);
}

namespace {

enum class Settled { done, kept, tooEarly };

// One note: written into its place or route, forgotten, kept for the next start, or left for a later look.
QCoro::Task<Settled> settleOne(QPointer<SharingService> service, QPointer<LocationStorage> storage,
                               QPointer<LogStore> logStore, PendingShare share, QDateTime now, bool lastLook)
{
    auto looking = lookUp(service, share);
    const Lookup found = co_await std::move(looking);
    if (!storage)
        co_return Settled::kept;
    if (found == Lookup::unanswered) {
        qCInfo(lcSharing, "上次結束時送出中的分享尚無法確認（cloudId=%s），下次啟動再試", qUtf8Printable(share.cloudId));
        co_return Settled::kept;
    }
    // A note without a readable time is as old as can be: its answer is final.
    if (found == Lookup::missing && !lastLook && share.startedAt.isValid()
        && share.startedAt.msecsTo(now) < qint64(PendingShares::kLandingSeconds * 1000)) {
        qCInfo(lcSharing, "上次結束時送出中的分享尚未出現在雲端（cloudId=%s），稍後再確認", qUtf8Printable(share.cloudId));
        co_return Settled::tooEarly;
    }
    const bool isRoute = share.kind == PendingShare::Kind::route;
    QString text;
    if (found == Lookup::found) {
        bool alreadyShared = false;
        const QString name = isRoute
            ? recordInto<Route>(storage->routes(), share,
                                [storage](QList<Route> routes) { storage->setRoutes(std::move(routes)); },
                                [](const Route& route) { return route.name; }, &alreadyShared)
            : recordInto<LocationBookmark>(
                  storage->bookmarks(), share,
                  [storage](QList<LocationBookmark> items) { storage->setBookmarks(std::move(items)); },
                  [](const LocationBookmark& item) { return item.title; }, &alreadyShared);
        if (!name.isEmpty() && !alreadyShared) {
            // The note goes only once the file holds the share: a save that fails keeps it for the next start.
            QFuture<bool> saving = isRoute ? storage->saveRoutes() : storage->saveBookmarks();
            const bool saved = co_await saving;
            if (!saved)
                co_return Settled::kept;
        }
        if (name.isEmpty()) {
            // A file that could not be read at this start is not a list without the item: it is written in once
            // the file reads again.
            const QString fileName = isRoute ? LocationStorage::routesFileName : LocationStorage::bookmarksFileName;
            if (storage->isUnread(fileName)) {
                qCInfo(lcSharing, "上次結束前送出的分享（cloudId=%s）已在雲端，但 %s 目前無法讀取，下次啟動再記入",
                       qUtf8Printable(share.cloudId), qUtf8Printable(fileName));
                co_return Settled::kept;
            }
            qCInfo(lcSharing, "上次結束前送出的分享（cloudId=%s）所屬的%s已不在", qUtf8Printable(share.cloudId),
                   isRoute ? "路線" : "地點");
        }
        if (!name.isEmpty() && !alreadyShared)
            text = (isRoute ? u"已分享路線「%1」至雲端（上次結束前送出，cloudId=%2…）"_s
                            : u"已分享地點「%1」至雲端（上次結束前送出，cloudId=%2…）"_s)
                       .arg(name.simplified(), share.cloudId.left(8));
    } else {
        text = (isRoute ? u"上次結束前送出的路線分享並未建立，如需分享請再分享一次（cloudId=%1…）"_s
                        : u"上次結束前送出的地點分享並未建立，如需分享請再分享一次（cloudId=%1…）"_s)
                   .arg(share.cloudId.left(8));
    }
    if (!text.isEmpty() && logStore)
        logStore->log(LogLevel::info, text);
    auto removing = PendingShares::removeAsync(share.cloudId);
    co_await std::move(removing);
    co_return Settled::done;
}

} // namespace

QCoro::Task<> PendingShares::settle(SharingService& sharing, LocationStorage& locations, LogStore* log, Clock& clock)
{
    QPointer<SharingService> service(&sharing);
    QPointer<LocationStorage> storage(&locations);
    QPointer<LogStore> logStore(log);
    QList<PendingShare> shares;
    try {
        auto loading = runInBackground([] { return load(); });
        shares = co_await std::move(loading);
    } catch (const std::exception& error) {
        // Left where it is: the next start reads it again.
        qCWarning(lcSharing, "無法讀取送出中的分享記錄，下次啟動再確認：%s", error.what());
        co_return;
    }
    if (shares.isEmpty())
        co_return;
    // The routes file is read on a worker at start: a share is written into the route only once it is there.
    while (storage && storage->isLoadingRoutes())
        co_await qCoro(storage.data(), &LocationStorage::isLoadingRoutesChanged);
    bool lastLook = false;
    while (!shares.isEmpty()) {
        QList<PendingShare> early;
        for (const PendingShare& share : shares) {
            if (!service || !storage)
                co_return;
            auto settling = settleOne(service, storage, logStore, share, clock.currentDateTime(), lastLook);
            const Settled settled = co_await std::move(settling);
            if (settled == Settled::tooEarly)
                early.append(share);
        }
        if (early.isEmpty())
            co_return;
        // Once the youngest is old enough, every answer is final (the second look is the last, whatever the clock
        // says: one set back never keeps a note waiting longer).
        double wait = 1;
        const QDateTime now = clock.currentDateTime();
        for (const PendingShare& share : early)
            wait = std::max(wait, kLandingSeconds - share.startedAt.msecsTo(now) / 1000.0);
        auto sleeping = clock.sleep(std::min(wait, kLandingSeconds));
        co_await std::move(sleeping);
        shares = early;
        lastLook = true;
    }
}

} // namespace orvex
