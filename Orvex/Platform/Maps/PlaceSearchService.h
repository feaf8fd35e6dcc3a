// Search as the user types: suggestions for a text fragment, and the place behind a chosen suggestion.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"

#include <qcoro/qcorotask.h>

namespace orvex {

class PlaceSearchService {
public:
    virtual ~PlaceSearchService() = default;
    // Suggestions for `fragment` (addresses and points of interest), best first. Throws GeoServiceError.
    virtual QCoro::Task<QList<SearchCompletion>> completions(QString fragment, double timeoutSeconds) = 0;
    // The places a chosen suggestion stands for, best first; empty when nothing matches. Throws GeoServiceError.
    virtual QCoro::Task<QList<MapItem>> search(SearchCompletion completion, double timeoutSeconds) = 0;
};

} // namespace orvex
