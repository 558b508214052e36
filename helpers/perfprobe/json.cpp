#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace obrisk::perfprobe::json {

void fail(std::string message, std::optional<std::size_t> position) {
    throw ReadException{ReadError{std::move(message), position}};
}

namespace {

constexpr int kMaxDepth = 128;

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) { }

    Value parseDocument() {
        skipWhitespace();
        return parseValue(0);
    }

private:
    [[noreturn]] void error(const char* message) { fail(message, i_); }
    [[noreturn]] void peekError(const char* message) { fail(message, std::min(s_.size(), i_ + 1)); }

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void skipWhitespace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    void ident(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            if (atEnd()) {
                error("EOF while parsing a value");
            }
            char c = s_[i_++];
            if (c != *p) {
                error("expected ident");
            }
        }
    }

    Value parseValue(int depth) {
        if (atEnd()) {
            peekError("EOF while parsing a value");
        }
        Value v;
        v.start = i_;
        char c = peek();
        switch (c) {
        case 'n':
            ++i_;
            ident("ull");
            v.kind = Kind::Null;
            break;
        case 't':
            ++i_;
            ident("rue");
            v.kind = Kind::Bool;
            v.boolean = true;
            break;
        case 'f':
            ++i_;
            ident("alse");
            v.kind = Kind::Bool;
            v.boolean = false;
            break;
        case '"':
            ++i_;
            v.kind = Kind::String;
            v.string = parseString();
            break;
        case '[':
            parseArray(v, depth);
            break;
        case '{':
            parseObject(v, depth);
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                parseNumber(v);
            } else {
                peekError("expected value");
            }
        }
        v.end = i_;
        return v;
    }

    void enter(int depth) {
        if (depth + 1 > kMaxDepth) {
            peekError("recursion limit exceeded");
        }
        ++i_;
    }

    void parseArray(Value& v, int depth) {
        enter(depth);
        v.kind = Kind::Array;
        bool first = true;
        for (;;) {
            skipWhitespace();
            if (atEnd()) {
                peekError("EOF while parsing a list");
            }
            if (peek() == ']') {
                break;
            }
            if (!first) {
                if (peek() != ',') {
                    peekError("expected `,` or `]`");
                }
                ++i_;
                skipWhitespace();
                if (atEnd()) {
                    peekError("EOF while parsing a value");
                }
                if (peek() == ']') {
                    peekError("trailing comma");
                }
            }
            first = false;
            v.items.push_back(parseValue(depth + 1));
        }
        ++i_;
    }

    void parseObject(Value& v, int depth) {
        enter(depth);
        v.kind = Kind::Object;
        bool first = true;
        for (;;) {
            skipWhitespace();
            if (atEnd()) {
                peekError("EOF while parsing an object");
            }
            if (peek() == '}') {
                break;
            }
            if (!first) {
                if (peek() != ',') {
                    peekError("expected `,` or `}`");
                }
                ++i_;
                skipWhitespace();
                if (atEnd()) {
                    peekError("EOF while parsing a value");
                }
                if (peek() == '}') {
                    peekError("trailing comma");
                }
            }
            first = false;
            if (peek() != '"') {
                peekError("key must be a string");
            }
            ++i_;
            Member m;
            m.key = parseString();
            m.keyEnd = i_;
            skipWhitespace();
            m.colon = i_;
            if (atEnd()) {
                peekError("EOF while parsing an object");
            }
            if (peek() != ':') {
                peekError("expected `:`");
            }
            ++i_;
            skipWhitespace();
            m.value = parseValue(depth + 1);
            v.members.push_back(std::move(m));
        }
        ++i_;
    }

    unsigned hexEscape() {
        unsigned n = 0;
        for (int k = 0; k < 4; ++k) {
            if (atEnd()) {
                error("EOF while parsing a string");
            }
            char c = s_[i_++];
            n <<= 4;
            if (c >= '0' && c <= '9') {
                n |= unsigned(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                n |= unsigned(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                n |= unsigned(c - 'A' + 10);
            } else {
                error("invalid escape");
            }
        }
        return n;
    }

    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::string parseString() {
        std::string out;
        for (;;) {
            if (atEnd()) {
                error("EOF while parsing a string");
            }
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                ++i_;
                error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            ++i_;
            if (atEnd()) {
                error("EOF while parsing a string");
            }
            char e = s_[i_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned n = hexEscape();
                if (n >= 0xDC00 && n <= 0xDFFF) {
                    error("lone leading surrogate in hex escape");
                }
                if (n >= 0xD800 && n <= 0xDBFF) {
                    if (atEnd()) {
                        error("EOF while parsing a string");
                    }
                    if (peek() != '\\') {
                        error("unexpected end of hex escape");
                    }
                    ++i_;
                    if (atEnd()) {
                        error("EOF while parsing a string");
                    }
                    if (peek() != 'u') {
                        error("unexpected end of hex escape");
                    }
                    ++i_;
                    unsigned n2 = hexEscape();
                    if (n2 < 0xDC00 || n2 > 0xDFFF) {
                        error("lone leading surrogate in hex escape");
                    }
                    n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
                }
                appendUtf8(out, n);
                break;
            }
            default:
                error("invalid escape");
            }
        }
    }

    bool digitAt() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }

    void parseNumber(Value& v) {
        std::size_t begin = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++i_;
        }
        if (atEnd()) {
            error("EOF while parsing a value");
        }
        char first = s_[i_++];
        if (first < '0' || first > '9') {
            error("invalid number");
        }
        bool overflow = false;
        std::uint64_t mantissa = std::uint64_t(first - '0');
        if (first == '0') {
            if (digitAt()) {
                peekError("invalid number");
            }
        } else {
            while (digitAt()) {
                unsigned d = unsigned(peek() - '0');
                if (mantissa > (UINT64_MAX - d) / 10) {
                    overflow = true;
                } else {
                    mantissa = mantissa * 10 + d;
                }
                ++i_;
            }
        }
        bool isFloat = overflow;
        if (!atEnd() && peek() == '.') {
            ++i_;
            if (!digitAt()) {
                if (atEnd()) {
                    peekError("EOF while parsing a value");
                }
                peekError("invalid number");
            }
            while (digitAt()) {
                ++i_;
            }
            isFloat = true;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) {
                ++i_;
            }
            if (atEnd()) {
                error("EOF while parsing a value");
            }
            if (!digitAt()) {
                ++i_;
                error("invalid number");
            }
            while (digitAt()) {
                ++i_;
            }
            isFloat = true;
        }
        if (!isFloat) {
            if (!negative) {
                v.kind = Kind::Unsigned;
                v.unsignedValue = mantissa;
                return;
            }
            if (mantissa <= std::uint64_t(INT64_MAX) + 1 && mantissa != 0) {
                v.kind = Kind::Signed;
                v.signedValue =
                    mantissa == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(mantissa);
                return;
            }
        }
        std::string token = s_.substr(begin, i_ - begin);
        double d = std::strtod(token.c_str(), nullptr);
        if (std::isinf(d)) {
            error("number out of range");
        }
        v.kind = Kind::Float;
        v.floatValue = d;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

std::string debugString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

void Document::parse() {
    Parser parser(text_);
    root_ = parser.parseDocument();
    valueEnd_ = root_.end;
}

void Document::checkEnd() const {
    std::size_t i = valueEnd_;
    while (i < text_.size() &&
           (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) {
        ++i;
    }
    if (i < text_.size()) {
        fail("trailing characters", std::min(text_.size(), i + 1));
    }
}

std::string Document::describe(const ReadError& error) const {
    if (!error.position) {
        return error.message;
    }
    std::size_t i = std::min(*error.position, text_.size());
    std::size_t lineStart = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < i; ++k) {
        if (text_[k] == '\n') {
            ++line;
            lineStart = k + 1;
        }
    }
    return error.message + " at line " + std::to_string(line) + " column " + std::to_string(i - lineStart);
}

std::string formatFloat(double value) {
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (std::size_t k = 0; k < e; ++k) {
        if (sci[k] != '.') {
            digits += sci[k];
        }
    }
    int length = int(digits.size());
    int kk = exponent + 1; // value = 0.digits * 10^kk
    int k = kk - length;
    std::string out;
    if (k >= 0 && kk <= 16) {
        out = digits + std::string(std::size_t(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out = digits.substr(0, std::size_t(kk)) + "." + digits.substr(std::size_t(kk));
    } else if (kk > -5 && kk <= 0) {
        out = "0." + std::string(std::size_t(-kk), '0') + digits;
    } else if (length == 1) {
        out = digits + "e" + std::to_string(kk - 1);
    } else {
        out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return sign + out;
}

std::string describeFound(const Value& v) {
    switch (v.kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Kind::Unsigned:
        return "integer `" + std::to_string(v.unsignedValue) + "`";
    case Kind::Signed:
        return "integer `" + std::to_string(v.signedValue) + "`";
    case Kind::Float:
        return "floating point `" + formatFloat(v.floatValue) + "`";
    case Kind::String:
        return "string " + debugString(v.string);
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

std::size_t typeErrorPosition(const Value& v) {
    // Arrays and objects are only peeked at when the type is wrong; scalars are consumed.
    return (v.kind == Kind::Array || v.kind == Kind::Object) ? v.start : v.end;
}

void invalidType(const Value& value, std::string_view expected) {
    fail("invalid type: " + describeFound(value) + ", expected " + std::string(expected),
         typeErrorPosition(value));
}

void invalidValue(const Value& value, std::string_view expected) {
    fail("invalid value: " + describeFound(value) + ", expected " + std::string(expected), value.end);
}

std::string acceptedList(const std::vector<std::string_view>& names) {
    auto q = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) {
        return q(names[0]);
    }
    if (names.size() == 2) {
        return q(names[0]) + " or " + q(names[1]);
    }
    std::string out = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) {
            out += ", ";
        }
        out += q(names[k]);
    }
    return out;
}

std::string readString(const Value& v) {
    if (v.kind != Kind::String) {
        invalidType(v, "a string");
    }
    return v.string;
}

bool readBool(const Value& v) {
    if (v.kind != Kind::Bool) {
        invalidType(v, "a boolean");
    }
    return v.boolean;
}

std::uint64_t readUnsigned(const Value& v, std::uint64_t max, std::string_view typeName) {
    if (v.kind == Kind::Unsigned) {
        if (v.unsignedValue > max) {
            invalidValue(v, typeName);
        }
        return v.unsignedValue;
    }
    if (v.kind == Kind::Signed) {
        invalidValue(v, typeName);
    }
    invalidType(v, typeName);
}

std::int64_t readSigned(const Value& v, std::string_view typeName) {
    if (v.kind == Kind::Signed) {
        return v.signedValue;
    }
    if (v.kind == Kind::Unsigned) {
        if (v.unsignedValue > std::uint64_t(INT64_MAX)) {
            invalidValue(v, typeName);
        }
        return std::int64_t(v.unsignedValue);
    }
    invalidType(v, typeName);
}

double readFloat(const Value& v) {
    switch (v.kind) {
    case Kind::Float:
        return v.floatValue;
    case Kind::Unsigned:
        return double(v.unsignedValue);
    case Kind::Signed:
        return double(v.signedValue);
    default:
        invalidType(v, "f64");
    }
}

const std::vector<Value>& readArray(const Value& v) {
    if (v.kind != Kind::Array) {
        invalidType(v, "a sequence");
    }
    return v.items;
}

const std::vector<Member>& readObject(const Value& v) {
    if (v.kind != Kind::Object) {
        invalidType(v, "a map");
    }
    return v.members;
}

bool isNull(const Value& v) {
    return v.kind == Kind::Null;
}

std::set<std::string> readStringSet(const Value& v) {
    std::set<std::string> out;
    for (const auto& item : readArray(v)) {
        out.insert(readString(item));
    }
    return out;
}

std::vector<std::string> readStringList(const Value& v) {
    std::vector<std::string> out;
    for (const auto& item : readArray(v)) {
        out.push_back(readString(item));
    }
    return out;
}

std::size_t readVariant(const Value& v, const std::vector<std::string_view>& names) {
    auto lookup = [&](const std::string& name, std::size_t position) -> std::size_t {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) {
                return k;
            }
        }
        std::string message = "unknown variant `" + name + "`, expected ";
        message += names.empty() ? std::string("there are no variants") : acceptedList(names);
        if (names.empty()) {
            message = "unknown variant `" + name + "`, there are no variants";
        }
        fail(message, position);
    };
    if (v.kind == Kind::String) {
        return lookup(v.string, v.end);
    }
    if (v.kind == Kind::Object) {
        if (v.members.empty()) {
            fail("expected value", v.start + 2);
        }
        const Member& m = v.members.front();
        std::size_t index = lookup(m.key, m.keyEnd);
        if (m.value.kind != Kind::Null) {
            invalidType(m.value, "unit");
        }
        if (v.members.size() > 1) {
            fail("expected value", v.members[1].keyEnd);
        }
        return index;
    }
    invalidType(v, "variant identifier");
}

bool RecordWalk::advance(std::size_t& index, const Value*& field) {
    if (value.kind == Kind::Object) {
        while (next < value.members.size()) {
            const Member& m = value.members[next++];
            std::size_t k = 0;
            while (k < shape.fields.size() && shape.fields[k] != m.key) {
                ++k;
            }
            if (k == shape.fields.size()) {
                if (shape.skipUnknown) {
                    continue;
                }
                std::string message = "unknown field `" + m.key + "`, ";
                message += shape.fields.empty() ? std::string("there are no fields")
                                                : "expected " + acceptedList(shape.fields);
                fail(message, m.colon);
            }
            if (seen[k]) {
                fail("duplicate field `" + m.key + "`", m.colon);
            }
            seen[k] = true;
            index = k;
            field = &m.value;
            return true;
        }
        return false;
    }
    if (value.kind == Kind::Array) {
        if (next < value.items.size() && next < shape.fields.size()) {
            index = next;
            field = &value.items[next++];
            seen[index] = true;
            return true;
        }
        return false;
    }
    invalidType(value, "struct " + std::string(shape.name));
}

void RecordWalk::finish() {
    if (value.kind == Kind::Array) {
        std::size_t n = value.items.size();
        if (n < shape.arrayMinimum) {
            std::string fields = std::to_string(shape.fields.size());
            fail("invalid length " + std::to_string(n) + ", expected struct " + std::string(shape.name) +
                     " with " + fields + (shape.fields.size() == 1 ? " element" : " elements"),
                 value.end);
        }
        if (n > shape.fields.size()) {
            fail("trailing characters", value.items[shape.fields.size()].start + 1);
        }
        return;
    }
    for (std::size_t k = 0; k < shape.fields.size(); ++k) {
        if (!seen[k] && k < shape.required.size() && shape.required[k]) {
            fail("missing field `" + std::string(shape.fields[k]) + "`", value.end);
        }
    }
}

// --- Writing ---------------------------------------------------------------------------

Out Out::strings(const std::set<std::string>& values) {
    OutArray a;
    for (const auto& v : values) {
        a.emplace_back(v);
    }
    return Out(std::move(a));
}

Out Out::strings(const std::vector<std::string>& values) {
    OutArray a;
    for (const auto& v : values) {
        a.emplace_back(v);
    }
    return Out(std::move(a));
}

void writeString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

namespace {
std::string int128Text(__int128 v) {
    if (v == 0) {
        return "0";
    }
    bool negative = v < 0;
    unsigned __int128 u = negative ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
    std::string digits;
    while (u) {
        digits += char('0' + int(u % 10));
        u /= 10;
    }
    if (negative) {
        digits += '-';
    }
    return std::string(digits.rbegin(), digits.rend());
}
} // namespace

void Out::write(std::string& out, int indent) const {
    bool pretty = indent >= 0;
    auto newline = [&](int level) {
        out += '\n';
        out.append(std::size_t(level) * 2, ' ');
    };
    if (std::holds_alternative<std::nullptr_t>(v_)) {
        out += "null";
    } else if (auto b = std::get_if<bool>(&v_)) {
        out += *b ? "true" : "false";
    } else if (auto i = std::get_if<std::int64_t>(&v_)) {
        out += std::to_string(*i);
    } else if (auto u = std::get_if<std::uint64_t>(&v_)) {
        out += std::to_string(*u);
    } else if (auto w = std::get_if<Int128>(&v_)) {
        out += int128Text(w->value);
    } else if (auto d = std::get_if<double>(&v_)) {
        out += std::isfinite(*d) ? formatFloat(*d) : "null";
    } else if (auto s = std::get_if<std::string>(&v_)) {
        writeString(out, *s);
    } else if (auto a = std::get_if<std::shared_ptr<OutArray>>(&v_)) {
        const OutArray& items = **a;
        out += '[';
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (k) {
                out += ',';
            }
            if (pretty) {
                newline(indent + 1);
            }
            items[k].write(out, pretty ? indent + 1 : -1);
        }
        if (pretty && !items.empty()) {
            newline(indent);
        }
        out += ']';
    } else if (auto o = std::get_if<std::shared_ptr<OutObject>>(&v_)) {
        const OutObject& members = **o;
        out += '{';
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (k) {
                out += ',';
            }
            if (pretty) {
                newline(indent + 1);
            }
            writeString(out, members[k].first);
            out += pretty ? ": " : ":";
            members[k].second.write(out, pretty ? indent + 1 : -1);
        }
        if (pretty && !members.empty()) {
            newline(indent);
        }
        out += '}';
    }
}

std::string Out::compact() const {
    std::string out;
    write(out, -1);
    return out;
}

std::string Out::pretty() const {
    std::string out;
    write(out, 0);
    return out;
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

} // namespace obrisk::perfprobe::json
