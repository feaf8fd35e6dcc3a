// The JSON a small data file holds, read the one way the data files are read.
#pragma once

#include "Orvex/Platform/DataFile.h"

#include <QJsonDocument>

namespace orvex::json {

// The document of a file that was read; throws OrvexError with the reason when the file was refused, and
// JSONDecodingError when it is no JSON.
QJsonDocument documentOf(const DataFileContents& contents);

} // namespace orvex::json
