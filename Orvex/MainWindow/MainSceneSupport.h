// What the parts of MainScene share in-house: log segments, lookups by id, a route's length and queued reactions.
// Not part of the scene's interface.
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Data/Route.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Simulation/MovementEngine.h"

namespace orvex {

namespace mainscene {

inline QString quoted(const QString& name)
{
    return QStringLiteral("「") + name + QStringLiteral("」");
}

inline LogSegment plain(const QString& text)
{
    return LogSegment{text, LogSegmentRole::plain};
}

inline LogSegment named(const QString& name)
{
    return LogSegment{quoted(name), LogSegmentRole::name};
}

inline double totalDistance(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments)
{
    return MovementEngine::lengthOf(waypoints, segments);
}

template<class T>
qsizetype indexById(const QList<T>& items, const QString& id)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].id == id)
            return i;
    return -1;
}

} // namespace mainscene

template<class F>
void MainScene::later(F fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

} // namespace orvex
