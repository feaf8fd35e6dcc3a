// What the route editor knows of its legs' roads: the asks on their way, the ask each leg awaits, the roads that
// came (kept for the history steps), and the one rule for where an answer or a known road lands. It holds no
// points or legs of its own: it reads the editor's through a small view and says where to write.
#pragma once

#include "Orvex/Data/Route.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace orvex {

// The editor's points and legs as the ledger reads them, looked up the editor's way (a recorded drive's lists are
// searched near a hint, not read whole).
class RouteLegsView {
public:
    virtual ~RouteLegsView() = default;
    virtual quint64 session() const = 0;
    virtual MovementMode mode() const = 0;
    virtual const QList<Waypoint>& points() const = 0;
    virtual const QList<NavigationSegment>& legs() const = 0;
    // -1 when there is none.
    virtual int pointIndex(const QString& id, qsizetype hint) const = 0;
    virtual int legIndex(const QString& from, const QString& to, qsizetype hint) const = 0;
    // The last point is the return-to-start anchor, where the stored leg back (ending at the start) now ends.
    virtual bool endsAtReturnAnchor() const = 0;
};

class LegRoadLedger {
public:
    // A road asked for the leg from `source` to `destination`, in `mode`.
    struct AskedLeg {
        QString from;
        QString to;
        CodableCoordinate source;
        CodableCoordinate destination;
        MovementMode mode = MovementMode::car;
        quint64 session = 0;
        // The same ask: any answer to one is an answer to the other.
        bool sameAsk(const AskedLeg& other) const { return from == other.from && to == other.to && sameRoad(other); }
        // The same road: between the same places, in the same mode (a leg back whose anchor was made again, a point
        // deleted and added again where it was, asks the router what it was asked already).
        bool sameRoad(const AskedLeg& other) const
        {
            return source == other.source && destination == other.destination && mode == other.mode
                   && session == other.session;
        }
    };
    // A leg whose road was asked for and has not come: `serial` is the newest ask of it, `hint` where it was.
    struct AwaitedLeg {
        AskedLeg asked;
        quint64 serial = 0;
        qsizetype hint = -1;
    };
    // "from\nto" → the ask the leg awaits. A history step keeps its own: its legs still run to where their points
    // were, so the step coming back awaits them again.
    using Awaited = QHash<QString, AwaitedLeg>;
    // A road that came, kept for the history steps: one that awaits it, or holds its leg straight for want of it,
    // takes it when it comes back. `forStandIn`: it replaced a straight leg, and replaces one in a step too.
    struct KnownRoad {
        AskedLeg asked;
        QList<CodableCoordinate> coordinates;
        qsizetype hint = -1;
        bool forStandIn = false;
        bool standIn = false;  // the straight line laid for want of the road (a time-out), not a road
    };
    // Where a road lands: the leg at `leg` among the legs (or, -1, a leg put in, none joining them yet) from the
    // point at `start` to the one at `start + 1`, whose id is `to`.
    struct Landing {
        int start = -1;
        int leg = -1;
        QString to;
    };

    static QString keyOf(const QString& from, const QString& to) { return from + QLatin1Char('\n') + to; }

    // --- asks ---
    // The leg now awaits `asked`: the serial to send it with, or none when the same road is already on its way,
    // asked for this step or another of the history, for this leg or one between the same places (the leg then
    // awaits that ask, which is not sent twice).
    std::optional<quint64> ask(const AskedLeg& asked, qsizetype hint);
    // The ask was answered, or dropped unsent.
    void askEnded(quint64 serial);
    bool isOnItsWay(quint64 serial) const { return m_out.contains(serial); }
    qsizetype asksOnTheirWay() const { return m_out.size(); }

    // --- awaited legs ---
    bool awaits(const QString& from, const QString& to) const { return m_awaited.contains(keyOf(from, to)); }
    const AwaitedLeg* awaitedFor(const QString& from, const QString& to) const;
    // The leg of `asked` awaits that very ask: an answer to it may land.
    bool awaitsAsk(const AskedLeg& asked) const;
    // Some leg awaits the ask sent with `serial` (it is still worth sending).
    bool isAwaited(quint64 serial) const;
    // The legs an answer to `asked`, sent with `serial`, lands on: those that await it, or the same ask.
    QList<AwaitedLeg> awaitingAnswerTo(const AskedLeg& asked, quint64 serial) const;
    void stopAwaiting(const QString& from, const QString& to) { m_awaited.remove(keyOf(from, to)); }
    // The awaited legs whose points `gone` names are no longer legs of the route: nothing awaits them.
    void forgetAwaitedOf(const QStringList& gone);
    const Awaited& awaited() const { return m_awaited; }
    // A history step's awaited legs come back with it.
    void restoreAwaited(Awaited awaited) { m_awaited = std::move(awaited); }
    Awaited takeAwaited() { return std::exchange(m_awaited, {}); }

    // --- roads that came ---
    void remember(KnownRoad road);
    // The newest road known between the same places in the same mode (a straight line standing in only when no road
    // came), or none.
    const KnownRoad* knownRoadFor(const AskedLeg& asked) const;
    const QList<KnownRoad>& knownRoads() const { return m_knownRoads; }
    bool knowsRoadsForStandIns() const;
    // Whether a history step that brought back its awaited legs has any to settle: a road came for one, or one is
    // neither answered nor on its way.
    bool hasAwaitedToSettle() const;

    // A session's asks and roads go with it.
    void clear();

    // --- the landing rule ---
    // An answer to `asked` lands only on the leg that now joins the asked points as neighbours, both still where
    // they were asked from, in the mode now in force (the leg is put in where none joins them yet).
    static std::optional<Landing> answerLanding(const AskedLeg& asked, const RouteLegsView& route, qsizetype hint);
    // A known road lands on the leg between its ends where that leg stands straight for want of it (or is
    // missing), its ends are where the road was asked for and no newer ask of it is awaited.
    std::optional<Landing> standInLanding(const KnownRoad& road, const RouteLegsView& route) const;

    // Roads that came in this session, newest last: the drags of a few steps, and the roads of a route's straight
    // legs (at most a routed route's legs).
    static constexpr qsizetype kMaxKnownRoads = 1100;

private:
    Awaited m_awaited;
    // The asks queued or in flight, by serial and by the places they join.
    static QString placesOf(const AskedLeg& asked);
    QHash<quint64, AskedLeg> m_out;
    QMultiHash<QString, quint64> m_outByPlaces;
    quint64 m_serial = 0;
    QList<KnownRoad> m_knownRoads;
};

} // namespace orvex
