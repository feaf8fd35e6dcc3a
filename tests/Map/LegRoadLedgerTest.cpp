// The route editor's road ledger on its own: where an answer or a known road lands, and, over seeded sequences of
// drags, mode changes and history steps with the answers released in any order, that every leg ends on the road of
// its points in the mode in force and that no ask is ever on its way twice.
#include "Orvex/Map/LegRoadLedger.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvex;

namespace {

using AskedLeg = LegRoadLedger::AskedLeg;
using KnownRoad = LegRoadLedger::KnownRoad;

// A route of a few points whose legs are looked up by reading them: what the editor's lists look like to the ledger.
struct ListRoute final : RouteLegsView {
    QList<Waypoint> pointList;
    QList<NavigationSegment> legList;
    MovementMode travel = MovementMode::car;
    quint64 sessionNumber = 1;

    quint64 session() const override { return sessionNumber; }
    MovementMode mode() const override { return travel; }
    const QList<Waypoint>& points() const override { return pointList; }
    const QList<NavigationSegment>& legs() const override { return legList; }
    int pointIndex(const QString& id, qsizetype) const override
    {
        for (int i = 0; i < pointList.size(); ++i)
            if (pointList[i].id == id)
                return i;
        return -1;
    }
    int legIndex(const QString& from, const QString& to, qsizetype) const override
    {
        for (int i = 0; i < legList.size(); ++i)
            if (legList[i].fromWaypointId == from && legList[i].toWaypointId == to)
                return i;
        return -1;
    }
    bool endsAtReturnAnchor() const override
    {
        return !pointList.isEmpty() && pointList.constLast().type == WaypointType::returnToStartAnchor;
    }

    static ListRoute line(int count)
    {
        ListRoute route;
        for (int i = 0; i < count; ++i)
            route.pointList.append({QString::number(i), {25.0 + i * 0.01, 121.5}, QString::number(i + 1),
                                    WaypointType::waypoint});
        for (int i = 0; i + 1 < count; ++i)
            route.legList.append({QStringLiteral("leg%1").arg(i), route.pointList[i].id, route.pointList[i + 1].id,
                                  {route.pointList[i].coordinate, route.pointList[i + 1].coordinate}});
        return route;
    }
    AskedLeg askOf(int i) const
    {
        return {pointList[i].id, pointList[i + 1].id, pointList[i].coordinate, pointList[i + 1].coordinate, travel,
                sessionNumber};
    }
};

// The road the fake router gives for an ask: its ends with a bend that tells the mode apart.
QList<CodableCoordinate> roadFor(const AskedLeg& asked)
{
    const double bend = asked.mode == MovementMode::walk ? 0.001 : 0.002;
    return {asked.source,
            {(asked.source.latitude + asked.destination.latitude) / 2, asked.source.longitude + bend},
            asked.destination};
}

TEST(LegRoadLedger, AnAnswerLandsOnlyOnTheLegThatJoinsItsPointsWhereAndHowItWasAsked)
{
    struct Case {
        const char* name;
        std::function<void(ListRoute&)> since;  // what happened after the ask of leg 1 (points 1 → 2)
        int landsOn;                            // the leg index it lands on, -1 for a leg put in, -2 for none
    };
    const Case cases[] = {
        {"nothing", [](ListRoute&) {}, 1},
        {"its leg taken out meanwhile", [](ListRoute& r) { r.legList.removeAt(1); }, -1},
        {"its start dragged", [](ListRoute& r) { r.pointList[1].coordinate.latitude += 0.001; }, -2},
        {"its end dragged", [](ListRoute& r) { r.pointList[2].coordinate.longitude += 0.001; }, -2},
        {"a point put in between",
         [](ListRoute& r) { r.pointList.insert(2, {QStringLiteral("s"), {25.015, 121.5}, QStringLiteral("1A"),
                                                   WaypointType::stopover}); },
         -2},
        {"the mode changed", [](ListRoute& r) { r.travel = MovementMode::walk; }, -2},
        {"another session", [](ListRoute& r) { ++r.sessionNumber; }, -2},
        {"its end deleted", [](ListRoute& r) { r.pointList.removeAt(2); }, -2},
    };
    for (const Case& c : cases) {
        ListRoute route = ListRoute::line(4);
        const AskedLeg asked = route.askOf(1);
        c.since(route);
        const auto landing = LegRoadLedger::answerLanding(asked, route, 1);
        if (c.landsOn == -2) {
            EXPECT_FALSE(landing) << c.name;
            continue;
        }
        ASSERT_TRUE(landing) << c.name;
        EXPECT_EQ(landing->start, 1) << c.name;
        EXPECT_EQ(landing->leg, c.landsOn) << c.name;
    }
}

TEST(LegRoadLedger, AKnownRoadTakesThePlaceOfAStraightLegOnlyWhereNoNewerAskIsAwaited)
{
    struct Case {
        const char* name;
        std::function<void(ListRoute&, LegRoadLedger&)> before;
        bool lands;
    };
    const Case cases[] = {
        {"a straight leg", [](ListRoute&, LegRoadLedger&) {}, true},
        {"a leg marked as waiting for its road",
         [](ListRoute& r, LegRoadLedger&) { r.legList[0].coordinates.append(r.pointList[1].coordinate);
                                            r.legList[0].awaitsRoad = true; },
         true},
        {"a road the user has already",
         [](ListRoute& r, LegRoadLedger&) { r.legList[0].coordinates = roadFor(r.askOf(0));
                                            r.legList[0].coordinates[1].latitude += 0.0005; },
         false},
        {"a leg asked again since",
         [](ListRoute& r, LegRoadLedger& ledger) { ledger.ask(r.askOf(0), 0); }, false},
        {"a point dragged since", [](ListRoute& r, LegRoadLedger&) { r.pointList[0].coordinate.latitude -= 0.01; },
         false},
    };
    for (const Case& c : cases) {
        ListRoute route = ListRoute::line(3);
        LegRoadLedger ledger;
        const KnownRoad road{route.askOf(0), roadFor(route.askOf(0)), 0, true, false};
        c.before(route, ledger);
        EXPECT_EQ(ledger.standInLanding(road, route).has_value(), c.lands) << c.name;
    }

    // The stored leg back ends at the start; the editor's at its anchor, where the road lands.
    ListRoute trip = ListRoute::line(3);
    trip.pointList.append({QStringLiteral("anchor"), trip.pointList[0].coordinate, {},
                           WaypointType::returnToStartAnchor});
    trip.legList.append({QStringLiteral("back"), QStringLiteral("2"), QStringLiteral("anchor"),
                         {trip.pointList[2].coordinate, trip.pointList[0].coordinate}});
    const AskedLeg back{QStringLiteral("2"), QStringLiteral("0"), trip.pointList[2].coordinate,
                        trip.pointList[0].coordinate, MovementMode::car, 1};
    const auto landing = LegRoadLedger().standInLanding(KnownRoad{back, roadFor(back), 2, true, false}, trip);
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->leg, 2);
    EXPECT_EQ(landing->to, QStringLiteral("anchor"));
}

// A small editor over the ledger, as the app's does it: a drag or a mode change asks its legs, an answer lands by
// the ledger's rule, a history step brings back its points, legs and awaited asks and then settles them (a road
// known for an awaited ask goes in, an ask neither answered nor on its way is asked again).
struct LedgerEditor {
    ListRoute route = ListRoute::line(5);
    LegRoadLedger ledger;
    struct Step {
        ListRoute route;
        LegRoadLedger::Awaited awaited;
    };
    QList<Step> undoSteps, redoSteps;
    QList<std::pair<quint64, AskedLeg>> out;  // sent, not yet answered
    QString duplicate;

    void land(const AskedLeg& asked, const QList<CodableCoordinate>& coordinates)
    {
        const auto landing = LegRoadLedger::answerLanding(asked, route, -1);
        if (!landing)
            return;
        if (landing->leg < 0)
            route.legList.append({QStringLiteral("new"), asked.from, asked.to, coordinates});
        else
            route.legList[landing->leg].coordinates = coordinates;
        ledger.stopAwaiting(asked.from, asked.to);
    }
    void ask(int i)
    {
        const AskedLeg asked = route.askOf(i);
        if (const auto serial = ledger.ask(asked, i)) {
            for (const auto& [s, sent] : out)
                if (sent.sameRoad(asked))
                    duplicate = QStringLiteral("leg %1 asked again while its ask %2 is on its way").arg(i).arg(s);
            out.append({*serial, asked});
        }
    }
    void answer(qsizetype k)
    {
        const auto [serial, asked] = out.takeAt(k);
        ledger.askEnded(serial);
        ledger.remember({asked, roadFor(asked), -1, false, false});
        for (const auto& leg : ledger.awaitingAnswerTo(asked, serial))
            land(leg.asked, roadFor(leg.asked));
    }
    void takeStep()
    {
        undoSteps.append({route, ledger.awaited()});
        redoSteps.clear();
    }
    void stepThrough(QList<Step>& from, QList<Step>& to)
    {
        if (from.isEmpty())
            return;
        to.append({route, ledger.awaited()});
        const Step step = from.takeLast();
        route = step.route;
        ledger.restoreAwaited(step.awaited);
        for (const auto& leg : LegRoadLedger::Awaited(ledger.awaited())) {
            if (const KnownRoad* road = ledger.knownRoadFor(leg.asked)) {
                land(leg.asked, road->coordinates);
                if (!ledger.awaitsAsk(leg.asked))
                    continue;
            }
            if (!ledger.isOnItsWay(leg.serial)) {
                ledger.stopAwaiting(leg.asked.from, leg.asked.to);
                ask(route.pointIndex(leg.asked.from, -1));
            }
        }
    }
};

TEST(LegRoadLedger, SeededEditsWithAnswersInAnyOrderEndOnTheRoadsOfTheirPointsAndAskEachRoadOnce)
{
    for (int seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        LedgerEditor editor;
        QStringList done;
        const auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
        for (int step = 0; step < 24 && editor.duplicate.isEmpty(); ++step) {
            switch (pick(6)) {
            case 0: {  // a drag: both legs of the point asked again
                const int p = pick(int(editor.route.pointList.size()));
                editor.takeStep();
                editor.route.pointList[p].coordinate.longitude += 0.001 * (pick(3) + 1);
                if (p > 0)
                    editor.ask(p - 1);
                if (p + 1 < editor.route.pointList.size())
                    editor.ask(p);
                done << QStringLiteral("drag %1").arg(p);
                break;
            }
            case 1:  // a mode change: every leg asked again in the new mode
                editor.takeStep();
                editor.route.travel = editor.route.travel == MovementMode::car ? MovementMode::walk : MovementMode::car;
                for (int i = 0; i + 1 < editor.route.pointList.size(); ++i)
                    editor.ask(i);
                done << QStringLiteral("mode");
                break;
            case 2:
                editor.stepThrough(editor.undoSteps, editor.redoSteps);
                done << QStringLiteral("undo");
                break;
            case 3:
                editor.stepThrough(editor.redoSteps, editor.undoSteps);
                done << QStringLiteral("redo");
                break;
            default:  // some answers, in any order
                for (int n = pick(3) + 1; n > 0 && !editor.out.isEmpty(); --n)
                    editor.answer(pick(int(editor.out.size())));
                done << QStringLiteral("answers");
                break;
            }
        }
        while (editor.duplicate.isEmpty() && !editor.out.isEmpty())
            editor.answer(pick(int(editor.out.size())));
        ASSERT_TRUE(editor.duplicate.isEmpty()) << "seed " << seed << ": " << editor.duplicate.toStdString() << " after "
                                                << done.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(editor.ledger.awaited().isEmpty()) << "seed " << seed;
        for (int i = 0; i + 1 < editor.route.pointList.size(); ++i) {
            const int leg = editor.route.legIndex(editor.route.pointList[i].id, editor.route.pointList[i + 1].id, i);
            ASSERT_GE(leg, 0) << "seed " << seed;
            const QList<CodableCoordinate>& have = editor.route.legList[leg].coordinates;
            const bool straightUntouched = have == QList<CodableCoordinate>{editor.route.pointList[i].coordinate,
                                                                             editor.route.pointList[i + 1].coordinate};
            // A leg no edit touched keeps its straight line; any other holds the road of its points in the mode.
            EXPECT_TRUE(have == roadFor(editor.route.askOf(i)) || straightUntouched)
                << "seed " << seed << ", leg " << i << " after " << done.join(QStringLiteral(", ")).toStdString();
        }
    }
}

} // namespace
