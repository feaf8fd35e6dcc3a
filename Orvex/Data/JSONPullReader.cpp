#include "Orvex/Data/JSONPullReader.h"

#include "Orvex/Data/JSONCoding.h"

#include <charconv>

namespace orvex::json {

namespace {

// Deep enough for any file of ours; keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 512;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, char32_t u)
{
    if (u < 0x80) {
        out.push_back(char(u));
    } else if (u < 0x800) {
        out.push_back(char(0xc0 | (u >> 6)));
        out.push_back(char(0x80 | (u & 0x3f)));
    } else if (u < 0x10000) {
        out.push_back(char(0xe0 | (u >> 12)));
        out.push_back(char(0x80 | ((u >> 6) & 0x3f)));
        out.push_back(char(0x80 | (u & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (u >> 18)));
        out.push_back(char(0x80 | ((u >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((u >> 6) & 0x3f)));
        out.push_back(char(0x80 | (u & 0x3f)));
    }
}

} // namespace

void PullReader::fail(const char* what) const
{
    throw JSONDecodingError(QStringLiteral("JSON 解析失敗：%1").arg(QString::fromUtf8(what)));
}

void PullReader::expect(char c)
{
    skipSpace();
    if (m_p == m_end || *m_p != c)
        fail(c == ':' ? "缺少冒號" : "結構不完整");
    ++m_p;
}

PullReader::Kind PullReader::peek()
{
    skipSpace();
    if (m_p == m_end)
        fail("內容不完整");
    switch (*m_p) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default:
        if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
            return Kind::number;
        fail("無效的值");
    }
}

void PullReader::enterObject()
{
    expect('{');
}

bool PullReader::nextMember(bool& first, std::string_view& key)
{
    skipSpace();
    if (m_p == m_end)
        fail("物件不完整");
    if (*m_p == '}') {
        ++m_p;
        return false;
    }
    if (!first)
        expect(',');
    first = false;
    skipSpace();
    if (m_p == m_end || *m_p != '"')
        fail("缺少鍵名");
    bool escaped = false;
    key = stringBytes(escaped);
    expect(':');
    return true;
}

void PullReader::enterArray()
{
    expect('[');
}

bool PullReader::nextElement(bool& first)
{
    skipSpace();
    if (m_p == m_end)
        fail("陣列不完整");
    if (*m_p == ']') {
        ++m_p;
        return false;
    }
    if (!first)
        expect(',');
    first = false;
    return true;
}

std::string_view PullReader::stringBytes(bool& escaped)
{
    ++m_p;  // the opening quote
    const char* const begin = m_p;
    while (m_p != m_end) {
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            escaped = false;
            return std::string_view(begin, size_t(m_p++ - begin));
        }
        if (c == '\\')
            break;
        // JSON allows no raw control character in a string, and none of our writers ever wrote one: a file that
        // holds one is damaged. Refusing them also keeps NUL free to mark the escaped units below.
        if (c < 0x20)
            fail("字串含有未跳脫的控制字元");
        ++m_p;
    }
    // The slow road: decode escapes into the scratch buffer.
    m_scratch.assign(begin, size_t(m_p - begin));
    while (m_p != m_end) {
        const char c = *m_p++;
        if (c == '"') {
            escaped = true;
            return m_scratch;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            fail("字串含有未跳脫的控制字元");
        if (c != '\\') {
            m_scratch.push_back(c);
            continue;
        }
        if (m_p == m_end)
            break;
        const char e = *m_p++;
        switch (e) {
        case '"': m_scratch.push_back('"'); break;
        case '\\': m_scratch.push_back('\\'); break;
        case '/': m_scratch.push_back('/'); break;
        case 'b': m_scratch.push_back('\b'); break;
        case 'f': m_scratch.push_back('\f'); break;
        case 'n': m_scratch.push_back('\n'); break;
        case 'r': m_scratch.push_back('\r'); break;
        case 't': m_scratch.push_back('\t'); break;
        case 'u': {
            auto unit = [this]() -> char32_t {
                if (m_end - m_p < 4)
                    fail("無效的 \\u 跳脫");
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(m_p[i]);
                    if (digit < 0)
                        fail("無效的 \\u 跳脫");
                    value = value * 16 + char32_t(digit);
                }
                m_p += 4;
                return value;
            };
            char32_t u = unit();
            if (u >= 0xd800 && u < 0xdc00 && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                const char* const save = m_p;
                m_p += 2;
                const char32_t low = unit();
                if (low >= 0xdc00 && low < 0xe000)
                    u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                else
                    m_p = save;
            }
            if ((u >= 0xd800 && u < 0xe000) || u == 0) {
                // A lone half of a pair is kept as it is, the way Qt's parser keeps it. UTF-8 cannot carry it, so it
                // (and NUL, which marks it) goes through a marker sequence that decodeEscapedString understands.
                m_scratch.push_back('\0');
                m_scratch.push_back(char(u >> 8));
                m_scratch.push_back(char(u & 0xff));
            } else {
                appendUtf8(m_scratch, u);
            }
            break;
        }
        default:
            // Qt's parser takes an unknown escape as the character itself; files it read must still read.
            m_scratch.push_back(e);
        }
    }
    fail("字串不完整");
}

QString PullReader::decodeEscapedString(const char* begin, const char* end) const
{
    QString text;
    const char* run = begin;
    for (const char* p = begin; p != end;) {
        if (*p != '\0') {
            ++p;
            continue;
        }
        // Only stringBytes makes these markers, always whole; a cut one would mean reading past the string.
        if (end - p < 3)
            fail("字串不完整");
        text += QString::fromUtf8(run, qsizetype(p - run));
        text += QChar(char16_t((static_cast<unsigned char>(p[1]) << 8) | static_cast<unsigned char>(p[2])));
        p += 3;
        run = p;
    }
    text += QString::fromUtf8(run, qsizetype(end - run));
    return text;
}

QString PullReader::readString()
{
    if (peek() != Kind::string)
        fail("不是字串");
    bool escaped = false;
    const std::string_view bytes = stringBytes(escaped);
    if (escaped && bytes.find('\0') != std::string_view::npos)
        return decodeEscapedString(bytes.data(), bytes.data() + bytes.size());
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

double PullReader::readNumber()
{
    if (peek() != Kind::number)
        fail("不是數字");
    const char* const begin = m_p;
    auto digits = [this] {
        const char* start = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    };
    if (*m_p == '-')
        ++m_p;
    if (m_p != m_end && *m_p == '0')
        ++m_p;
    else if (!digits())
        fail("無效的數字");
    if (m_p != m_end && *m_p == '.') {
        ++m_p;
        if (!digits())
            fail("無效的數字");
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
            ++m_p;
        if (!digits())
            fail("無效的數字");
    }
    double value = 0;
    const auto result = std::from_chars(begin, m_p, value);
    // Beyond the double range either way: Qt's parser refuses the file (or reads an infinity the decoders refuse).
    if (result.ec != std::errc() || result.ptr != m_p)
        fail("無效的數字");
    return value;
}

bool PullReader::readBool()
{
    if (peek() != Kind::boolean)
        fail("不是布林值");
    if (m_end - m_p >= 4 && std::string_view(m_p, 4) == "true") {
        m_p += 4;
        return true;
    }
    if (m_end - m_p >= 5 && std::string_view(m_p, 5) == "false") {
        m_p += 5;
        return false;
    }
    fail("無效的值");
}

void PullReader::readNull()
{
    if (peek() != Kind::null || m_end - m_p < 4 || std::string_view(m_p, 4) != "null")
        fail("無效的值");
    m_p += 4;
}

void PullReader::skipValue()
{
    skipValue(0);
}

void PullReader::skipValue(int depth)
{
    if (depth > kMaxDepth)
        fail("巢狀過深");
    switch (peek()) {
    case Kind::object: {
        enterObject();
        bool first = true;
        std::string_view key;
        while (nextMember(first, key))
            skipValue(depth + 1);
        return;
    }
    case Kind::array: {
        enterArray();
        bool first = true;
        while (nextElement(first))
            skipValue(depth + 1);
        return;
    }
    case Kind::string: {
        bool escaped = false;
        stringBytes(escaped);
        return;
    }
    case Kind::number: readNumber(); return;
    case Kind::boolean: readBool(); return;
    case Kind::null: readNull(); return;
    }
}

void PullReader::finish()
{
    skipSpace();
    if (m_p != m_end)
        fail("多餘的內容");
}

} // namespace orvex::json
