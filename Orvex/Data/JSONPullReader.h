// A strict JSON reader that walks the text in place, for decoding the place and route files straight into records:
// no document tree is built, so loading a list costs little more than reading its text once.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace orvex::json {

class PullReader {
public:
    enum class Kind { object, array, string, number, boolean, null };

    PullReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}
    explicit PullReader(const QByteArray& data) : PullReader(data.constData(), data.constData() + data.size()) {}

    // The kind of the next value (after any white space). Fails on anything that cannot start a value.
    Kind peek();

    // Objects: `enterObject(); bool first = true; while (nextMember(first, key)) { read the value }`.
    void enterObject();
    bool nextMember(bool& first, std::string_view& key);
    // Arrays: `enterArray(); bool first = true; while (nextElement(first)) { read the value }`.
    void enterArray();
    bool nextElement(bool& first);

    QString readString();
    // Any JSON number; one beyond the double range fails.
    double readNumber();
    bool readBool();
    void readNull();
    // Checks and passes over one whole value.
    void skipValue();

    const char* position() const { return m_p; }
    // Only white space may follow.
    void finish();

    [[noreturn]] void fail(const char* what) const;

private:
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    void expect(char c);
    void skipValue(int depth);
    // Reads the string at m_p (after its opening quote): raw bytes when it holds no escape, else decoded into
    // m_scratch. Returns UTF-8.
    std::string_view stringBytes(bool& escaped);
    QString decodeEscapedString(const char* begin, const char* end) const;

    const char* m_p;
    const char* m_end;
    std::string m_scratch;
};

} // namespace orvex::json
