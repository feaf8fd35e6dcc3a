// The route bodies of the sharing interface written and read through the lean JSON text layer: a shared route
// carries all of its road points, and these bodies are the only large ones the app sends or receives. Same keys,
// same omissions and the same strict reading as the records' QJsonObject forms.
#pragma once

#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QByteArray>

namespace orvex {

// Throw JSONEncodingError for a coordinate or speed that JSON cannot hold.
QByteArray routeBody(const CreateSharedRouteInput& input);
QByteArray routeBody(const UpdateSharedRouteInput& input);

// Throw JsonDecodeError naming the member that failed.
CreateSharedRouteInput createSharedRouteInputFromBody(const QByteArray& body);
UpdateSharedRouteInput updateSharedRouteInputFromBody(const QByteArray& body);
SharedRouteDetailDto sharedRouteDetailDtoFromBody(const QByteArray& body);

} // namespace orvex
