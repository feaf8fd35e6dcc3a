// The marketplace's map query and category tree for tests of the map: requests are recorded and answered at once
// by a function the test sets, or held until the test answers or fails them, in any order. Answers resume the
// caller on a later event-loop turn, as the real client does.
#pragma once

#include "Orvex/Map/MarketplaceMapService.h"
#include "Orvex/Platform/Async.h"

#include <QList>

#include <functional>
#include <memory>

namespace orvex::test {

template<class Request, class Result>
class HeldRequests {
public:
    struct Entry {
        Request request;
        AsyncPromise<Result> promise;
    };
    HeldRequests() = default;
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;
    ~HeldRequests()
    {
        for (const auto& e : m_entries)
            e->promise.rejectWith(CancelledError());
    }

    // Set: each request is answered at once from it (a thrown exception fails the request). Unset: held.
    std::function<Result(const Request&)> autoAnswer;

    QCoro::Task<Result> submit(Request request)
    {
        auto entry = std::make_shared<Entry>(Entry{std::move(request), {}});
        m_entries.append(entry);
        if (autoAnswer) {
            try {
                entry->promise.resolve(autoAnswer(entry->request));
            } catch (...) {
                entry->promise.reject(std::current_exception());
            }
        }
        auto future = entry->promise.future();
        co_return co_await future;
    }

    int count() const { return int(m_entries.size()); }
    const Request& request(int index) const { return m_entries.at(index)->request; }
    bool answer(int index, Result result) { return m_entries.at(index)->promise.resolve(std::move(result)); }
    template<class E>
    bool fail(int index, E error)
    {
        return m_entries.at(index)->promise.rejectWith(std::move(error));
    }

private:
    QList<std::shared_ptr<Entry>> m_entries;
};

class FakeMarketplaceMapService final : public MarketplaceMapService {
public:
    struct Query {
        LocationCoordinate center;
        CoordinateSpan span;
        QList<CategoryFilter> filters;
        int limit = 0;
    };
    QCoro::Task<MapItems> fetchMapItems(LocationCoordinate center, CoordinateSpan span,
                                        QList<CategoryFilter> filters, int limit) override
    {
        // The real client sends nothing for an empty filter list.
        if (filters.isEmpty())
            co_return MapItems{};
        auto held = queries.submit(Query{center, span, std::move(filters), limit});
        co_return co_await std::move(held);
    }
    HeldRequests<Query, MapItems> queries;
};

class FakeMarketplaceCategorySource final : public MarketplaceCategorySource {
public:
    QCoro::Task<QList<MarketplaceCategory>> categories(bool forceRefresh) override
    {
        return requests.submit(forceRefresh);
    }
    HeldRequests<bool, QList<MarketplaceCategory>> requests;
};

} // namespace orvex::test
