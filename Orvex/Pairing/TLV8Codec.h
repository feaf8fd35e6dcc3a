// TLV8, the type-length-value records of pair setup and pair verify: one type byte, one length byte, values over
// 255 bytes split into consecutive records of the same type.
#pragma once

#include <QByteArray>
#include <QList>

#include <map>
#include <optional>

namespace orvex {

// The item types the pairing exchanges use.
enum class TLV8Type : quint8 {
    method = 0,
    identifier = 1,
    salt = 2,
    publicKey = 3,
    proof = 4,
    encryptedData = 5,
    state = 6,
    error = 7,
    signature = 10,
    info = 17,
};

struct TLV8Item {
    quint8 type = 0;
    QByteArray value;

    TLV8Item() = default;
    TLV8Item(quint8 t, QByteArray v) : type(t), value(std::move(v)) {}
    TLV8Item(TLV8Type t, QByteArray v) : type(quint8(t)), value(std::move(v)) {}
    bool operator==(const TLV8Item&) const = default;
};

using TLV8Map = std::map<quint8, QByteArray>;

class TLV8Codec {
public:
    // Writes the items in the given order; never fails.
    static QByteArray encode(const QList<TLV8Item>& items);
    // Joins consecutive records of one type; a later, non-adjacent record of a type replaces the earlier value;
    // an incomplete last record is dropped. Never fails.
    static TLV8Map decode(const QByteArray& data);
    // The item's single byte, or nothing when it is missing or not exactly one byte long.
    static std::optional<quint8> byteValue(const TLV8Map& map, quint8 type);
    static std::optional<quint8> byteValue(const TLV8Map& map, TLV8Type type) { return byteValue(map, quint8(type)); }
    // The item's value, or nothing when it is missing.
    static std::optional<QByteArray> value(const TLV8Map& map, TLV8Type type);
};

} // namespace orvex
