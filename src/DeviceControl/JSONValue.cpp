#include "DeviceControl/JSONValue.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace obrisk {

// ---------------------------------------------------------------------------------------------
// Construction, accessors, equality, hashing

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members)
{
    JSONObject result;
    for (const auto& [key, value] : members)
        result.insert_or_assign(key, value);
    return JSONValue(std::move(result));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements)
{
    return JSONValue(JSONArray(elements));
}

std::optional<bool> JSONValue::asBool() const noexcept
{
    if (auto* value = std::get_if<bool>(&storage_))
        return *value;
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::asInt() const noexcept
{
    if (auto* value = std::get_if<std::int64_t>(&storage_))
        return *value;
    if (auto* value = std::get_if<double>(&storage_)) {
        // Below 9e15 every whole double is exact as an integer; NaN fails both comparisons.
        if (std::fabs(*value) < 9e15 && std::trunc(*value) == *value)
            return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

std::optional<double> JSONValue::asDouble() const noexcept
{
    if (auto* value = std::get_if<double>(&storage_))
        return *value;
    if (auto* value = std::get_if<std::int64_t>(&storage_))
        return static_cast<double>(*value);
    return std::nullopt;
}

const JSONValue* JSONValue::operator[](std::string_view key) const noexcept
{
    auto* members = std::get_if<JSONObject>(&storage_);
    if (!members)
        return nullptr;
    auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

bool operator==(const JSONValue& a, const JSONValue& b) noexcept
{
    return a.storage_ == b.storage_;
}

namespace {

inline void mix(std::size_t& seed, std::size_t value) noexcept
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t JSONValue::hash() const noexcept
{
    std::size_t seed = 0;
    mix(seed, storage_.index());
    switch (kind()) {
    case Kind::null:
        break;
    case Kind::boolean:
        mix(seed, std::get<bool>(storage_) ? 1 : 0);
        break;
    case Kind::integer:
        mix(seed, std::hash<std::int64_t>{}(std::get<std::int64_t>(storage_)));
        break;
    case Kind::floating: {
        double value = std::get<double>(storage_);
        if (value == 0)
            value = 0; // both zeros are equal, so they must hash alike
        mix(seed, std::hash<double>{}(value));
        break;
    }
    case Kind::string:
        mix(seed, std::hash<std::string>{}(std::get<std::string>(storage_)));
        break;
    case Kind::array: {
        const auto& elements = std::get<JSONArray>(storage_);
        mix(seed, elements.size());
        for (const auto& element : elements)
            mix(seed, element.hash());
        break;
    }
    case Kind::object: {
        // Members mix in independently of their order.
        std::size_t sum = 0;
        for (const auto& [key, value] : std::get<JSONObject>(storage_)) {
            std::size_t member = std::hash<std::string>{}(key);
            mix(member, value.hash());
            sum += member;
        }
        mix(seed, sum);
        break;
    }
    }
    return seed;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// 0: written as is; 'u': \u00xx; other: backslash followed by that letter.
constexpr std::array<char, 256> makeEscapeTable()
{
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\n'] = 'n';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr auto escapeTable = makeEscapeTable();

void writeString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        char escape = escapeTable[static_cast<unsigned char>(*p)];
        if (escape == 0)
            continue;
        out.append(run, p);
        if (escape == 'u') {
            unsigned char byte = static_cast<unsigned char>(*p);
            char buffer[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            out.append(buffer, 6);
        } else {
            char buffer[2] = {'\\', escape};
            out.append(buffer, 2);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

void writeDouble(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[40];
    double magnitude = std::fabs(value);
    bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    if (fixed && !std::memchr(buffer, '.', length)) {
        // A whole-valued double keeps a fraction so that it reads back as a double.
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    out.append(buffer, length);
}

void writeValue(std::string& out, const JSONValue& value)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out.append("null", 4);
        return;
    case JSONValue::Kind::boolean:
        if (*value.asBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case JSONValue::Kind::integer: {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, *value.asInt());
        out.append(buffer, result.ptr);
        return;
    }
    case JSONValue::Kind::floating:
        writeDouble(out, *value.asDouble());
        return;
    case JSONValue::Kind::string:
        writeString(out, *value.asString());
        return;
    case JSONValue::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : *value.asArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeValue(out, element);
        }
        out.push_back(']');
        return;
    }
    case JSONValue::Kind::object: {
        out.push_back('{');
        bool first = true;
        // The map is ordered by byte-wise key comparison, which for UTF-8 is code-point order.
        for (const auto& [key, member] : *value.asObject()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, key);
            out.push_back(':');
            writeValue(out, member);
        }
        out.push_back('}');
        return;
    }
    }
}

} // namespace

void JSONValue::write(std::string& out) const
{
    writeValue(out, *this);
}

std::string JSONValue::encoded() const
{
    std::string out;
    out.reserve(256);
    writeValue(out, *this);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// 0: plain ASCII byte inside a string; 1: ends or interrupts the fast scan.
constexpr std::array<std::uint8_t, 256> makeStringTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 1;
    for (int c = 0x80; c < 0x100; ++c)
        table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    return table;
}
constexpr auto stringTable = makeStringTable();

} // namespace

class JSONReader {
public:
    explicit JSONReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size())
    {
    }

    JSONValue readDocument()
    {
        JSONValue result;
        skipSpace();
        readValue(result, 0);
        skipSpace();
        if (p_ != end_)
            fail("unexpected text after the value");
        return result;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;

    [[noreturn]] void fail(const char* what) const
    {
        std::size_t offset = static_cast<std::size_t>(p_ - begin_);
        throw JSONParseError(std::string(what) + " at byte " + std::to_string(offset), offset);
    }

    void skipSpace() noexcept
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    void expectWord(const char* word, std::size_t length)
    {
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0)
            fail("invalid literal");
        p_ += length;
    }

    void readValue(JSONValue& target, int depth)
    {
        if (p_ == end_)
            fail("unexpected end of input");
        switch (*p_) {
        case '{':
            readObject(target, depth + 1);
            return;
        case '[':
            readArray(target, depth + 1);
            return;
        case '"': {
            auto& text = target.storage_.emplace<std::string>();
            readString(text);
            return;
        }
        case 't':
            expectWord("true", 4);
            target.storage_.emplace<bool>(true);
            return;
        case 'f':
            expectWord("false", 5);
            target.storage_.emplace<bool>(false);
            return;
        case 'n':
            expectWord("null", 4);
            target.storage_.emplace<std::monostate>();
            return;
        default:
            readNumber(target);
            return;
        }
    }

    void readArray(JSONValue& target, int depth)
    {
        if (depth > JSONValue::maxDepth)
            fail("nesting too deep");
        ++p_; // '['
        auto& elements = target.storage_.emplace<JSONArray>();
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return;
        }
        for (;;) {
            skipSpace();
            elements.emplace_back();
            readValue(elements.back(), depth);
            skipSpace();
            if (p_ == end_)
                fail("unterminated array");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return;
            }
            fail("expected ',' or ']'");
        }
    }

    void readObject(JSONValue& target, int depth)
    {
        if (depth > JSONValue::maxDepth)
            fail("nesting too deep");
        ++p_; // '{'
        auto& members = target.storage_.emplace<JSONObject>();
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return;
        }
        std::string key;
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"')
                fail("expected a member name");
            key.clear();
            readString(key);
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                fail("expected ':'");
            ++p_;
            skipSpace();
            // Members usually arrive sorted (our own writer sorts them), so hint the end.
            auto slot = members.try_emplace(members.end(), std::move(key));
            readValue(slot->second, depth);
            skipSpace();
            if (p_ == end_)
                fail("unterminated object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return;
            }
            fail("expected ',' or '}'");
        }
    }


    static int hexDigit(char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    unsigned readHex4()
    {
        if (end_ - p_ < 4)
            fail("truncated \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexDigit(p_[i]);
            if (digit < 0)
                fail("invalid \\u escape");
            value = (value << 4) | static_cast<unsigned>(digit);
        }
        p_ += 4;
        return value;
    }

    static void appendUTF8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 2);
        } else if (cp < 0x10000) {
            char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 3);
        } else {
            char b[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                         static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 4);
        }
    }

    // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80) and returns its length.
    std::size_t utf8Length() const
    {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        std::size_t available = static_cast<std::size_t>(end_ - p_);
        unsigned char lead = s[0];
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (lead == 0xED)
                hi = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            fail("invalid UTF-8");
        }
        if (available < length || s[1] < lo || s[1] > hi)
            fail("invalid UTF-8");
        for (std::size_t i = 2; i < length; ++i)
            if ((s[i] & 0xC0) != 0x80)
                fail("invalid UTF-8");
        return length;
    }

    void readString(std::string& out)
    {
        ++p_; // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && !stringTable[static_cast<unsigned char>(*p_)])
                ++p_;
            out.append(run, p_);
            if (p_ == end_)
                fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c >= 0x80) {
                std::size_t length = utf8Length();
                out.append(p_, length);
                p_ += length;
                continue;
            }
            if (c < 0x20)
                fail("control character in string");
            // Backslash.
            ++p_;
            if (p_ == end_)
                fail("unterminated escape");
            char escape = *p_++;
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = readHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        fail("unpaired surrogate");
                    p_ += 2;
                    unsigned low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("unpaired surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("unpaired surrogate");
                }
                appendUTF8(out, cp);
                break;
            }
            default:
                --p_;
                fail("invalid escape");
            }
        }
    }

    static bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

    void readNumber(JSONValue& target)
    {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || !isDigit(*p_))
            fail("invalid value");
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        std::size_t digitCount = static_cast<std::size_t>(p_ - digits);
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_))
                fail("invalid number");
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !isDigit(*p_))
                fail("invalid number");
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        if (whole && digitCount <= 19) {
            // Accumulate as a negative magnitude so that INT64_MIN fits; anything beyond
            // the signed 64-bit range falls through to a double instead of wrapping.
            std::uint64_t magnitude = 0;
            for (const char* d = digits; d != p_; ++d)
                magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
            std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
            if (magnitude <= limit) {
                std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude)
                                              : static_cast<std::int64_t>(magnitude);
                target.storage_.emplace<std::int64_t>(value);
                return;
            }
        }
        double value = 0;
        auto result = std::from_chars(start, p_, value);
        if (result.ec == std::errc::result_out_of_range)
            value = outOfRange(start);
        else if (result.ec != std::errc() || result.ptr != p_)
            fail("invalid number");
        target.storage_.emplace<double>(value);
    }

    // from_chars reports both overflow and underflow as out of range; tell them apart.
    double outOfRange(const char* start) const
    {
        static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
        std::string copy(start, p_);
        double value = strtod_l(copy.c_str(), nullptr, cLocale);
        if (std::isinf(value)) {
            // A number beyond the double range has no nearest double worth reporting.
            std::size_t offset = static_cast<std::size_t>(start - begin_);
            throw JSONParseError("number out of range at byte " + std::to_string(offset), offset);
        }
        return value;
    }
};

JSONValue JSONValue::parse(std::string_view text)
{
    return JSONReader(text).readDocument();
}

} // namespace obrisk
