// The sharing interface's route bodies through the lean JSON reader, checked against Qt's reader: on every body both
// accept, the two trees must hold the same values and the three route records must read the same.
#include "Orvex/Sharing/JsonText.h"
#include "Orvex/Sharing/RouteBodyCodec.h"
#include "fuzz/FuzzQuiet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using orvex::jsontext::Node;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void same(const Node& node, const QJsonValue& value)
{
    switch (node.kind) {
    case Node::Kind::null:
        check(value.isNull());
        return;
    case Node::Kind::boolean:
        check(value.isBool() && value.toBool() == node.flag);
        return;
    case Node::Kind::number:
        check(value.isDouble() && value.toDouble() == node.number);
        return;
    case Node::Kind::string:
        check(value.isString() && value.toString() == QString::fromUtf8(node.text.data(), qsizetype(node.text.size())));
        return;
    case Node::Kind::array: {
        check(value.isArray());
        const QJsonArray array = value.toArray();
        check(array.size() == qsizetype(node.items.size()));
        for (size_t i = 0; i < node.items.size(); ++i)
            same(node.items[i], array.at(qsizetype(i)));
        return;
    }
    case Node::Kind::object: {
        check(value.isObject());
        const QJsonObject object = value.toObject();
        // A repeated name keeps its last value in both readers.
        for (const auto& [name, member] : node.members) {
            const QString key = QString::fromUtf8(name.data(), qsizetype(name.size()));
            check(object.contains(key));
            check(node.member(name) != nullptr);
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QByteArray key = it.key().toUtf8();
            const Node* member = node.member(std::string_view(key.constData(), size_t(key.size())));
            check(member != nullptr);
            same(*member, it.value());
        }
        return;
    }
    }
}

template <typename Record, typename FromBody, typename FromJson>
void sameRecord(const QByteArray& body, const QJsonObject& object, FromBody fromBody, FromJson fromJson)
{
    std::optional<Record> lean;
    std::optional<Record> qt;
    try {
        lean = fromBody(body);
    } catch (const orvex::JsonDecodeError&) {
    }
    try {
        qt = fromJson(object);
    } catch (const orvex::JsonDecodeError&) {
    }
    check(lean.has_value() == qt.has_value());
    if (lean)
        check(*lean == *qt);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<Node> lean;
    try {
        lean = orvex::jsontext::parse(body);
    } catch (const orvex::JsonDecodeError&) {
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (!lean || error.error != QJsonParseError::NoError)
        return 0;
    // Qt's document holds only an array or an object at the top.
    if (document.isObject())
        same(*lean, document.object());
    else if (document.isArray())
        same(*lean, document.array());
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    sameRecord<orvex::CreateSharedRouteInput>(body, object, orvex::createSharedRouteInputFromBody,
                                              orvex::createSharedRouteInputFromJson);
    sameRecord<orvex::UpdateSharedRouteInput>(body, object, orvex::updateSharedRouteInputFromBody,
                                              orvex::updateSharedRouteInputFromJson);
    sameRecord<orvex::SharedRouteDetailDto>(body, object, orvex::sharedRouteDetailDtoFromBody,
                                            orvex::sharedRouteDetailDtoFromJson);
    return 0;
}
