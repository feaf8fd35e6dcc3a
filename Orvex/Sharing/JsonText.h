// A lean JSON writer and reader for the large bodies of the sharing interface (a route carries every point of its
// roads: 100,000 coordinates make a 5 MB body). Qt's document model spends about a second building, writing and
// parsing such a body; these write text directly and read into a plain tree, with the same strict rules as the
// rest of the app's JSON: standard JSON only, no NaN or infinity, a bounded nesting depth.
#pragma once

#include "Orvex/Account/AccountJson.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::jsontext {

class Writer {
public:
    Writer() { m_out.reserve(4096); }
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void string(const QString& text);
    // Throws JSONEncodingError for NaN or an infinity, naming `what`.
    void number(double value, const char* what);
    void boolean(bool value);
    void reserve(qsizetype bytes) { m_out.reserve(bytes); }
    QByteArray take() { return std::move(m_out); }

private:
    void separate();
    QByteArray m_out;
    bool m_first = true;
};

struct Node {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    double number = 0;
    std::string text; // UTF-8
    std::vector<Node> items;
    // A named struct rather than std::pair: a pair of the still incomplete Node is rejected by clang's library checks.
    struct Member;
    std::vector<Member> members;

    // The member of that name, or null when absent; the last one wins when a name repeats.
    const Node* member(std::string_view name) const;
};

struct Node::Member {
    std::string first;
    Node second;
};

// Throws JsonDecodeError for anything that is not one complete JSON text, or nested deeper than `maxDepth`.
Node parse(const QByteArray& data, int maxDepth = 64);

// Strict member readers in the manner of AccountJson: missing, null or of another type fails the whole record.
QString requiredString(const Node& object, const char* key);
std::optional<QString> optionalString(const Node& object, const char* key);
double requiredNumber(const Node& object, const char* key);
bool requiredBool(const Node& object, const char* key);
const Node& requiredArray(const Node& object, const char* key);
const Node& requiredObject(const Node& object, const char* key);
QStringList requiredStrings(const Node& object, const char* key);
const Node& asObject(const Node& node, const char* what);

} // namespace orvex::jsontext
