#include "Orvex/Devices/PlaceMarksFile.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONDataFile.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/WriteFailure.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace orvex::PlaceMarksFile {

namespace {

const QLatin1String kId("id");
const QLatin1String kName("name");

} // namespace

QList<PlaceMark> read(const QString& path)
{
    const DataFileContents contents = readDataFile(path, kSmallDataFileSizeLimit);
    if (contents.status == DataFileContents::Status::missing)
        return {};
    try {
        const QJsonDocument document = json::documentOf(contents);
        if (!document.isArray())
            throw JSONDecodingError(QStringLiteral("頂層不是 JSON 陣列"));
        QList<PlaceMark> marks;
        for (const QJsonValue& value : document.array()) {
            const QJsonObject object = json::asObject(value, QLatin1String("mark"));
            marks.append(PlaceMark{json::requireString(object, kId), json::requireString(object, kName)});
        }
        return marks;
    } catch (const OrvexError& error) {
        // Set aside rather than overwritten by the next mark, so what it held can still be read by hand.
        const QString target = setDataFileAside(path, QDateTime::currentDateTime());
        LogPanelRelay::warn(QStringLiteral("%1 無法讀取：%2（%3），上次結束時可能仍停在模擬位置的裝置無從得知")
                                .arg(fileName, error.userMessage(),
                                     target.isEmpty() ? QStringLiteral("無法移開") : QStringLiteral("原檔已保留為 ") + target));
        return {};
    }
}

void write(const QString& path, const QList<PlaceMark>& marks)
{
    if (marks.isEmpty()) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            const WriteFailure failure = writeFailureFor(errno);
            throw PlaceMarksWriteError(QStringLiteral("無法移除 %1：%2").arg(fileName, failure.cause), failure);
        }
        return;
    }
    QJsonArray array;
    for (const PlaceMark& mark : marks)
        array.append(QJsonObject{{kId, mark.id}, {kName, mark.name}});
    try {
        writeFileAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
    } catch (const AtomicWriteError& error) {
        const WriteFailure failure = writeFailureFor(error.errorCode());
        throw PlaceMarksWriteError(QStringLiteral("無法寫入 %1：%2").arg(fileName, failure.cause), failure);
    }
}

} // namespace orvex::PlaceMarksFile
