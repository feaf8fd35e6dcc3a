// New shares whose upload a quit may have cut off. Each new share goes out with a cloud id chosen here and is written
// down before it leaves; once its reply has been written into the place or route, the note goes. A note still there
// at the next start is settled by asking the service for that id, never by sharing again.
// File "pendingShares.json" in the data folder: [{"kind": "route" | "poi", "localId", "cloudId", "startedAt"}].
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Sharing/AuthorizedRequestCore.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class Clock;
class LocationStorage;
class LogStore;
class SharingService;

struct PendingShare {
    enum class Kind { route, poi };
    Kind kind = Kind::route;
    QString localId;  // the route's or place's own id
    QString cloudId;  // the id the share was sent with
    QDateTime startedAt;

    bool operator==(const PendingShare&) const = default;
};

class PendingShares {
public:
    PendingShares() = delete;

    static QString filePath();
    // Notes are small: even hundreds of shares cut off at once stay far below this. A larger file is not ours.
    static constexpr qint64 kFileSizeLimit = 1024 * 1024;
    // None for a missing file; entries that do not read are skipped. A file that is not one of ours or does not
    // read is set aside and told (its whole notes kept); one that cannot be read now throws OrvexError.
    static QList<PendingShare> load();
    // Each reads and rewrites the whole (small) file; throws AtomicWriteError when it cannot be written, OrvexError
    // when it cannot be read (it is then left as it is).
    static void add(const PendingShare& share);
    static void remove(const QString& cloudId);
    // A fresh cloud id for a new share.
    static QString newCloudId();
    // The cloud id a note still holds for this place or route; none when there is none (read on the background pool).
    static QCoro::Task<std::optional<QString>> notedCloudId(PendingShare::Kind kind, QString localId);

    // A request cut off by a quit may still be worked on at the service after the app has gone: until a note is this
    // old, "not found" only means "not yet". Every try of an upload, rate-limit retries included, has timed out by
    // then.
    static constexpr double kLandingSeconds =
        (AuthorizedRequestCore::kMaxRateLimitRetries + 1) * AuthorizedRequestCore::kRequestTimeoutSeconds;

    // The same on the background pool. A note that cannot be written is logged and the share goes out all the same:
    // a data folder that cannot be written must not stop sharing.
    static QCoro::Task<> addAsync(PendingShare share);
    static QCoro::Task<> removeAsync(QString cloudId);

    // A new share, written down before it leaves. `cloudId` is the one id every try from one sheet sends, chosen on
    // the first: the id of a note this place or route still has (an upload a quit cut off, its answer unknown: the
    // two name one share), else a fresh one.
    using ChosenId = std::shared_ptr<std::optional<QString>>;
    static QCoro::Task<SharedRouteResponse> publishRoute(SharingService& service, CreateSharedRouteInput input,
                                                         ChosenId cloudId);
    static QCoro::Task<SharedPoiResponse> publishPoi(SharingService& service, CreateSharedPoiInput input,
                                                     ChosenId cloudId);

    // Once the file holds the share's id the note goes, as the settle does: a write-back that failed leaves the note,
    // and a later save of the same list that goes through (the disk well again) ends it in the same run. Run on the
    // file's writer thread with what the file now holds; a note whose share the list lacks stays. A notes file that
    // cannot be read or written now is left for the next start.
    static void forgetWrittenShares(const QList<Route>& routes);
    static void forgetWrittenShares(const QList<LocationBookmark>& places);
    // Has every save of `storage` that lands end the notes it holds.
    static void followSaves(LocationStorage& storage);

    // At start, once the sign-in is restored: a share the service has is written into its place or route; one it
    // never received is forgotten (the user shares again); without an answer (offline, signed out) the note stays.
    // A note too young for "not found" to be final is looked up again once it is old enough (on `clock`).
    static QCoro::Task<> settle(SharingService& service, LocationStorage& storage, LogStore* log, Clock& clock);
};

} // namespace orvex
