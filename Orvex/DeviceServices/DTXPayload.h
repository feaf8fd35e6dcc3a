// DTX payloads: a method invocation (an archived selector plus auxiliary arguments) or a return value, built and
// read back. Stateless; reading never fails, it only leaves out what it cannot read.
#pragma once

#include "Orvex/Platform/KeyedArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace orvex {

// An argument sent as a 32-bit integer item instead of an archived object.
struct PrimitiveInt32Arg {
    qint32 value = 0;
    bool operator==(const PrimitiveInt32Arg&) const = default;
};

// An outgoing argument: a primitive integer, or any value that is archived as an object.
class DTXArgument {
public:
    DTXArgument(PrimitiveInt32Arg v) : m_value(v) {}
    DTXArgument(ArchiveValue v) : m_value(std::move(v)) {}
    DTXArgument(double v) : m_value(ArchiveValue(v)) {}
    DTXArgument(float v) : m_value(ArchiveValue(double(v))) {}
    DTXArgument(qint64 v) : m_value(ArchiveValue(v)) {}
    DTXArgument(int v) : m_value(ArchiveValue(v)) {}
    DTXArgument(bool v) : m_value(ArchiveValue(v)) {}
    DTXArgument(QString v) : m_value(ArchiveValue(std::move(v))) {}
    DTXArgument(const char* v) : m_value(ArchiveValue(v)) {}
    DTXArgument(QByteArray v) : m_value(ArchiveValue(std::move(v))) {}

    const PrimitiveInt32Arg* primitive() const { return std::get_if<PrimitiveInt32Arg>(&m_value); }
    const ArchiveValue* object() const { return std::get_if<ArchiveValue>(&m_value); }

private:
    std::variant<PrimitiveInt32Arg, ArchiveValue> m_value;
};

class DTXPayload {
public:
    DTXPayload() = delete;

    struct Parsed {
        std::optional<QString> selector;
        // Decoded argument values in order; a value that could not be decoded at all is its raw bytes (Data).
        QList<ArchiveValue> arguments;
    };

    static constexpr quint32 auxiliaryMagic = 0x000001F0;

    // Header (message type 2 with arguments, 1 without), auxiliary blob, archived selector.
    static QByteArray build(const QString& selector, const QList<DTXArgument>& arguments);
    static Parsed parse(const QByteArray& payload);

    static QByteArray encodeAuxiliary(const QList<DTXArgument>& arguments);
    static void encodeAuxiliaryValue(const DTXArgument& argument, QByteArray& into);
    static QList<ArchiveValue> decodeAuxiliary(const QByteArray& blob);

    static QByteArray archive(const ArchiveValue& object);
    // The root object of a keyed archive, else the property list the bytes hold, else the bytes themselves.
    static ArchiveValue unarchive(const QByteArray& bytes);
};

} // namespace orvex
