#include "Orvex/Data/JSONDataFile.h"

#include "Orvex/Data/JSONCoding.h"

namespace orvex::json {

QJsonDocument documentOf(const DataFileContents& contents)
{
    if (contents.status == DataFileContents::Status::refused)
        throw OrvexError(contents.problem);
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(contents.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JSONDecodingError(parseError.errorString());
    return document;
}

} // namespace orvex::json
