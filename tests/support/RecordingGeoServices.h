// Geo services for tests of map code: every request is recorded, and each one is answered at once by a function
// the test sets, or held until the test answers, fails or drops it, in any order. Answers resume the caller on
// a later event-loop turn, as the real services do, never inside the call that answered.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Platform/Maps/PlaceSearchService.h"
#include "Orvex/Platform/Maps/PointOfInterestSearch.h"
#include "Orvex/Platform/Maps/ReverseGeocoder.h"

#include <QList>

#include <functional>
#include <memory>

namespace orvex::test {

template<class Request, class Result>
class RecordedGeoRequests {
public:
    struct Entry {
        Request request;
        double timeoutSeconds = 0;
        AsyncPromise<Result> promise;
    };

    RecordedGeoRequests() = default;
    RecordedGeoRequests(const RecordedGeoRequests&) = delete;
    RecordedGeoRequests& operator=(const RecordedGeoRequests&) = delete;
    // Held requests end as cancelled so no awaiting coroutine is left hanging.
    ~RecordedGeoRequests() { cancelPending(); }

    // Set: each new request is answered at once from it (a thrown GeoServiceError fails the request).
    // Unset: requests are held.
    std::function<Result(const Request&)> autoAnswer;

    QCoro::Task<Result> submit(Request request, double timeoutSeconds)
    {
        auto entry = std::make_shared<Entry>(Entry{request, timeoutSeconds, {}});
        m_entries.append(entry);
        if (autoAnswer) {
            try {
                entry->promise.resolve(autoAnswer(request));
            } catch (...) {
                entry->promise.reject(std::current_exception());
            }
        }
        auto future = entry->promise.future();
        co_return co_await future;
    }

    // Every request made, in order; an index names a request for answer/fail/drop.
    QList<Request> requests() const
    {
        QList<Request> out;
        for (const auto& e : m_entries)
            out.append(e->request);
        return out;
    }
    int count() const { return int(m_entries.size()); }
    double timeoutOf(int index) const { return m_entries.at(index)->timeoutSeconds; }
    QList<int> pendingIndexes() const
    {
        QList<int> out;
        for (int i = 0; i < m_entries.size(); ++i)
            if (!m_entries[i]->promise.isDone())
                out.append(i);
        return out;
    }
    int pendingCount() const { return int(pendingIndexes().size()); }

    // False when the request was already finished: a request finishes exactly once.
    bool answer(int index, Result result) { return m_entries.at(index)->promise.resolve(std::move(result)); }
    bool fail(int index, GeoServiceError::Kind kind = GeoServiceError::Kind::network)
    {
        return m_entries.at(index)->promise.rejectWith(GeoServiceError(kind));
    }
    // What a caller sees when the service never answers: its time-out.
    bool drop(int index) { return fail(index, GeoServiceError::Kind::timedOut); }
    // Answers every held request, oldest first, from `fn`.
    void answerPending(const std::function<Result(const Request&)>& fn)
    {
        for (int i : pendingIndexes())
            answer(i, fn(m_entries[i]->request));
    }
    void cancelPending()
    {
        for (int i : pendingIndexes())
            fail(i, GeoServiceError::Kind::cancelled);
    }

private:
    QList<std::shared_ptr<Entry>> m_entries;
};

class RecordingDirectionsService final : public DirectionsService {
public:
    QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double timeoutSeconds) override
    {
        return requests.submit(request, timeoutSeconds);
    }
    RecordedGeoRequests<DirectionsRequest, QList<LocationCoordinate>> requests;
};

class RecordingPlaceSearchService final : public PlaceSearchService {
public:
    QCoro::Task<QList<SearchCompletion>> completions(QString fragment, double timeoutSeconds) override
    {
        return completionRequests.submit(fragment, timeoutSeconds);
    }
    QCoro::Task<QList<MapItem>> search(SearchCompletion completion, double timeoutSeconds) override
    {
        return searchRequests.submit(completion, timeoutSeconds);
    }
    RecordedGeoRequests<QString, QList<SearchCompletion>> completionRequests;
    RecordedGeoRequests<SearchCompletion, QList<MapItem>> searchRequests;
};

class RecordingReverseGeocoder final : public ReverseGeocoder {
public:
    QCoro::Task<QList<Placemark>> reverseGeocode(LocationCoordinate coordinate, double timeoutSeconds) override
    {
        return requests.submit(coordinate, timeoutSeconds);
    }
    RecordedGeoRequests<LocationCoordinate, QList<Placemark>> requests;
};

class RecordingPointOfInterestSearch final : public PointOfInterestSearch {
public:
    QCoro::Task<QList<MapItem>> search(PointsOfInterestRequest request, double timeoutSeconds) override
    {
        return requests.submit(request, timeoutSeconds);
    }
    RecordedGeoRequests<PointsOfInterestRequest, QList<MapItem>> requests;
};

} // namespace orvex::test
