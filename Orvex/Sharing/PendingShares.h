// New shares whose upload a quit may have cut off. Each new share goes out with a cloud id chosen here and is written
// down before it leaves; once its reply has been written into the place or route, the note goes. A note still there
// at the next start is settled by asking the service for that id, never by sharing again.
// File "pendingShares.json" in the data folder: [{"kind": "route" | "poi", "localId", "cloudId", "startedAt"}].
#pragma once

#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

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
    // None for a missing file; entries that do not read are skipped.
    static QList<PendingShare> load();
    // Each reads and rewrites the whole (small) file; throws AtomicWriteError when it cannot be written.
    static void add(const PendingShare& share);
    static void remove(const QString& cloudId);
    // A fresh cloud id for a new share.
    static QString newCloudId();

    // The same on the background pool. A note that cannot be written is logged and the share goes out all the same:
    // a data folder that cannot be written must not stop sharing.
    static QCoro::Task<> addAsync(PendingShare share);
    static QCoro::Task<> removeAsync(QString cloudId);

    // A new share sent with the cloud id in `input.id`, written down before it leaves.
    static QCoro::Task<SharedRouteResponse> publishRoute(SharingService& service, CreateSharedRouteInput input);
    static QCoro::Task<SharedPoiResponse> publishPoi(SharingService& service, CreateSharedPoiInput input);

    // At start, once the sign-in is restored: a share the service has is written into its place or route; one it
    // never received is forgotten (the user shares again); without an answer (offline, signed out) the note stays.
    static QCoro::Task<> settle(SharingService& service, LocationStorage& storage, LogStore* log);
};

} // namespace orvex
