#include "Orvex/Sharing/JsonText.h"

#include "Orvex/Data/JSONCoding.h"

#include <QStringList>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex::jsontext {

void Writer::separate()
{
    if (!m_first)
        m_out.append(',');
    m_first = false;
}

void Writer::beginObject()
{
    separate();
    m_out.append('{');
    m_first = true;
}

void Writer::endObject()
{
    m_out.append('}');
    m_first = false;
}

void Writer::beginArray()
{
    separate();
    m_out.append('[');
    m_first = true;
}

void Writer::endArray()
{
    m_out.append(']');
    m_first = false;
}

void Writer::key(std::string_view name)
{
    separate();
    m_out.append('"');
    m_out.append(name.data(), qsizetype(name.size()));
    m_out.append("\":", 2);
    m_first = true; // the value follows without a comma
}

void Writer::string(const QString& text)
{
    separate();
    const QByteArray utf8 = text.toUtf8();
    m_out.append('"');
    static const char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': m_out.append("\\\"", 2); break;
        case '\\': m_out.append("\\\\", 2); break;
        case '\n': m_out.append("\\n", 2); break;
        case '\r': m_out.append("\\r", 2); break;
        case '\t': m_out.append("\\t", 2); break;
        case '\b': m_out.append("\\b", 2); break;
        case '\f': m_out.append("\\f", 2); break;
        default:
            if (u < 0x20) {
                const char escaped[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
                m_out.append(escaped, 6);
            } else {
                m_out.append(c);
            }
        }
    }
    m_out.append('"');
}

void Writer::number(double value, const char* what)
{
    if (!std::isfinite(value))
        throw JSONEncodingError(u"%1 不是有限數值"_s.arg(QLatin1String(what)));
    separate();
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, qsizetype(result.ptr - buffer));
}

void Writer::boolean(bool value)
{
    separate();
    if (value)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

const Node* Node::member(std::string_view name) const
{
    const Node* found = nullptr;
    for (const auto& [key, value] : members)
        if (key == name)
            found = &value;
    return found;
}

namespace {

class Parser {
public:
    Parser(const char* begin, const char* end, int maxDepth) : m_p(begin), m_end(end), m_maxDepth(maxDepth) {}

    Node document()
    {
        Node root = value(0);
        skipSpace();
        if (m_p != m_end)
            fail("多餘的內容");
        return root;
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        throw JsonDecodeError(u"不是有效的 JSON（%1）"_s.arg(QString::fromUtf8(what)));
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    Node value(int depth)
    {
        if (depth > m_maxDepth)
            fail("巢狀過深");
        skipSpace();
        if (m_p == m_end)
            fail("內容不完整");
        Node node;
        switch (*m_p) {
        case '{': {
            ++m_p;
            node.kind = Node::Kind::object;
            // Records here have a handful of members: one allocation instead of a chain of regrowths.
            node.members.reserve(4);
            skipSpace();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return node;
            }
            for (;;) {
                skipSpace();
                if (m_p == m_end || *m_p != '"')
                    fail("物件的鍵應為字串");
                std::string name = string();
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    fail("缺少冒號");
                ++m_p;
                node.members.push_back(Node::Member{std::move(name), value(depth + 1)});
                skipSpace();
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p != m_end && *m_p == '}') {
                    ++m_p;
                    return node;
                }
                fail("物件未正確結束");
            }
        }
        case '[': {
            ++m_p;
            node.kind = Node::Kind::array;
            skipSpace();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return node;
            }
            for (;;) {
                node.items.push_back(value(depth + 1));
                skipSpace();
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p != m_end && *m_p == ']') {
                    ++m_p;
                    return node;
                }
                fail("陣列未正確結束");
            }
        }
        case '"':
            node.kind = Node::Kind::string;
            node.text = string();
            return node;
        case 't':
        case 'f':
            node.kind = Node::Kind::boolean;
            if (literal("true"))
                node.flag = true;
            else if (!literal("false"))
                fail("無法辨識的值");
            return node;
        case 'n':
            if (!literal("null"))
                fail("無法辨識的值");
            return node;
        default:
            node.kind = Node::Kind::number;
            node.number = numberValue();
            return node;
        }
    }

    double numberValue()
    {
        // The JSON number grammar exactly: from_chars alone would also take "inf", "nan", "01" and ".5".
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        auto digits = [&] {
            const char* from = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p - from;
        };
        if (m_p == m_end)
            fail("數值不完整");
        if (*m_p == '0')
            ++m_p;
        else if (digits() == 0)
            fail("無法辨識的值");
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (digits() == 0)
                fail("小數點後缺少數字");
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (digits() == 0)
                fail("指數缺少數字");
        }
        double result = 0;
        const auto parsed = std::from_chars(start, m_p, result);
        if (parsed.ec == std::errc::result_out_of_range || !std::isfinite(result))
            fail("數值超出範圍");
        if (parsed.ec != std::errc() || parsed.ptr != m_p)
            fail("無法辨識的數值");
        return result;
    }

    unsigned hex4()
    {
        if (m_end - m_p < 4)
            fail("跳脫序列不完整");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++m_p) {
            const char c = *m_p;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                fail("跳脫序列無效");
        }
        return value;
    }

    static void appendUtf8(std::string& out, char32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::string string()
    {
        ++m_p; // the opening quote
        std::string out;
        for (;;) {
            const char* run = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                ++m_p;
            out.append(run, size_t(m_p - run));
            if (m_p == m_end)
                fail("字串未結束");
            const char c = *m_p++;
            if (c == '"')
                return out;
            if (c != '\\')
                fail("字串含控制字元");
            if (m_p == m_end)
                fail("跳脫序列不完整");
            switch (*m_p++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t code = hex4();
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        fail("代理字元不成對");
                    m_p += 2;
                    const char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("代理字元不成對");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail("代理字元不成對");
                }
                appendUtf8(out, code);
                break;
            }
            default:
                fail("跳脫序列無效");
            }
        }
    }

    const char* m_p;
    const char* m_end;
    int m_maxDepth;
};

[[noreturn]] void memberFailure(const char* key, const char* expected, bool missing)
{
    if (missing)
        throw JsonDecodeError(u"缺少欄位「%1」（應為 %2）"_s.arg(QLatin1String(key), QLatin1String(expected)));
    throw JsonDecodeError(u"欄位「%1」型別不符（應為 %2）"_s.arg(QLatin1String(key), QLatin1String(expected)));
}

const Node& required(const Node& object, const char* key, Node::Kind kind, const char* expected)
{
    const Node* found = object.member(key);
    if (!found || found->kind == Node::Kind::null)
        memberFailure(key, expected, !found);
    if (found->kind != kind)
        memberFailure(key, expected, false);
    return *found;
}

} // namespace

Node parse(const QByteArray& data, int maxDepth)
{
    return Parser(data.constData(), data.constData() + data.size(), maxDepth).document();
}

QString requiredString(const Node& object, const char* key)
{
    const std::string& text = required(object, key, Node::Kind::string, "string").text;
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> optionalString(const Node& object, const char* key)
{
    const Node* found = object.member(key);
    if (!found || found->kind == Node::Kind::null)
        return std::nullopt;
    if (found->kind != Node::Kind::string)
        memberFailure(key, "string", false);
    return QString::fromUtf8(found->text.data(), qsizetype(found->text.size()));
}

double requiredNumber(const Node& object, const char* key)
{
    return required(object, key, Node::Kind::number, "number").number;
}

bool requiredBool(const Node& object, const char* key)
{
    return required(object, key, Node::Kind::boolean, "boolean").flag;
}

const Node& requiredArray(const Node& object, const char* key)
{
    return required(object, key, Node::Kind::array, "array");
}

const Node& requiredObject(const Node& object, const char* key)
{
    return required(object, key, Node::Kind::object, "object");
}

QStringList requiredStrings(const Node& object, const char* key)
{
    QStringList list;
    for (const Node& item : requiredArray(object, key).items) {
        if (item.kind != Node::Kind::string)
            throw JsonDecodeError(u"欄位「%1」的元素型別不符（應為 string）"_s.arg(QLatin1String(key)));
        list.append(QString::fromUtf8(item.text.data(), qsizetype(item.text.size())));
    }
    return list;
}

const Node& asObject(const Node& node, const char* what)
{
    if (node.kind != Node::Kind::object)
        throw JsonDecodeError(u"%1 應為 JSON 物件"_s.arg(QLatin1String(what)));
    return node;
}

} // namespace orvex::jsontext
