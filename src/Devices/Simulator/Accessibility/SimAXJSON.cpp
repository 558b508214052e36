#include "Devices/Simulator/Accessibility/SimAXJSON.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace obrisk {

namespace simaxjson {

constexpr int maxDepth = 512;

// The bytes a string holds as they are: not the quote, the backslash, a control character or a
// byte of a multi-byte character, each of which needs a look of its own.
constexpr auto plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

bool isPlain(char c) noexcept {
    return plainBytes[static_cast<unsigned char>(c)];
}

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

} // namespace simaxjson

void SimAXJSONReader::fail(std::string_view what) const {
    throw JSONDecodeError(fmt::format("{} at offset {}", what, at_));
}

void SimAXJSONReader::skipSpace() noexcept {
    while (at_ < text_.size() && simaxjson::isSpace(text_[at_])) {
        ++at_;
    }
}

void SimAXJSONReader::expectAfterSpace(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c) {
        fail(fmt::format("expected '{}'", c));
    }
    ++at_;
}

SimAXJSONReader::Token SimAXJSONReader::peek() {
    skipSpace();
    if (at_ >= text_.size()) {
        return Token::end;
    }
    switch (text_[at_]) {
    case '{':
        return Token::object;
    case '[':
        return Token::array;
    case '"':
        return Token::string;
    case 't':
    case 'f':
        return Token::boolean;
    case 'n':
        return Token::null;
    default:
        return Token::number;
    }
}

void SimAXJSONReader::beginObject() {
    expect('{');
    first_ = true;
}

// Up to the opening quote of the next member's name; false at the closing brace, consumed.
bool SimAXJSONReader::startMember() {
    skipSpace();
    bool first = first_;
    first_ = false;
    if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return false;
    }
    if (!first) {
        expect(',');
    }
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '"') {
        fail("expected a member name");
    }
    return true;
}

bool SimAXJSONReader::nextMember(std::string& key) {
    if (!startMember()) {
        return false;
    }
    key = readString();
    expect(':');
    return true;
}

std::string_view SimAXJSONReader::readKey() {
    // A name of plain characters is seen where it lies; any other is decoded.
    std::size_t at = at_ + 1;
    while (at < text_.size() && simaxjson::isPlain(text_[at])) {
        ++at;
    }
    if (at < text_.size() && text_[at] == '"') {
        std::string_view key = text_.substr(at_ + 1, at - at_ - 1);
        at_ = at + 1;
        return key;
    }
    key_ = readString();
    return key_;
}

bool SimAXJSONReader::nextMember(std::string_view& key) {
    if (!startMember()) {
        return false;
    }
    key = readKey();
    expect(':');
    return true;
}

void SimAXJSONReader::beginArray() {
    expect('[');
    first_ = true;
}

bool SimAXJSONReader::nextElement() {
    skipSpace();
    bool first = first_;
    first_ = false;
    if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return false;
    }
    if (!first) {
        expect(',');
    }
    return true;
}

void SimAXJSONReader::appendEscape(std::string& out) {
    // at_ is just past the backslash.
    if (at_ >= text_.size()) {
        fail("unfinished escape");
    }
    char c = text_[at_++];
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out += c;
        return;
    case 'b':
        out += '\b';
        return;
    case 'f':
        out += '\f';
        return;
    case 'n':
        out += '\n';
        return;
    case 'r':
        out += '\r';
        return;
    case 't':
        out += '\t';
        return;
    case 'u':
        break;
    default:
        fail("unknown escape");
    }
    auto hex4 = [this]() -> std::uint32_t {
        if (at_ + 4 > text_.size()) {
            fail("short \\u escape");
        }
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
        if (error != std::errc() || end != text_.data() + at_ + 4) {
            fail("bad \\u escape");
        }
        at_ += 4;
        return value;
    };
    std::uint32_t code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) {
        fail("unpaired surrogate");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
            fail("unpaired surrogate");
        }
        at_ += 2;
        std::uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) {
            fail("unpaired surrogate");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    simaxjson::appendUTF8(out, code);
}

std::string SimAXJSONReader::readString() {
    expect('"');
    std::string out;
    while (true) {
        std::size_t start = at_;
        while (at_ < text_.size() && simaxjson::isPlain(text_[at_])) {
            ++at_;
        }
        out.append(text_.substr(start, at_ - start));
        if (at_ >= text_.size()) {
            fail("unfinished string");
        }
        auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            ++at_;
            return out;
        }
        if (c == '\\') {
            ++at_;
            appendEscape(out);
        } else if (c < 0x20) {
            fail("control character in a string");
        } else {
            std::size_t length = simaxjson::utf8Length(text_, at_);
            if (length == 0) {
                fail("invalid UTF-8 in a string");
            }
            out.append(text_.substr(at_, length));
            at_ += length;
        }
    }
}

bool SimAXJSONReader::readBool() {
    skipSpace();
    if (text_.substr(at_, 4) == "true") {
        at_ += 4;
        return true;
    }
    if (text_.substr(at_, 5) == "false") {
        at_ += 5;
        return false;
    }
    fail("expected a boolean");
}

bool SimAXJSONReader::readNull() {
    skipSpace();
    if (text_.substr(at_, 4) == "null") {
        at_ += 4;
        return true;
    }
    return false;
}

SimAXJSONReader::Number SimAXJSONReader::numberToken() {
    skipSpace();
    Number number;
    const std::size_t start = at_;
    // The digits are gathered on the way, so that the usual short numbers need no second pass.
    auto digits = [this, &number] {
        std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            number.digits = number.digits * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        number.count += static_cast<int>(at_ - from);
        return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') {
        number.negative = true;
        ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '0') {
        ++at_;
        number.count = 1;
    } else if (!digits()) {
        fail("expected a number");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        const int whole = number.count;
        if (!digits()) {
            fail("expected a digit after the decimal point");
        }
        number.fraction = number.count - whole;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        number.exponent = true;
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
            ++at_;
        }
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        if (at_ == from) {
            fail("expected a digit in the exponent");
        }
    }
    number.token = text_.substr(start, at_ - start);
    return number;
}

namespace simaxjson {

// The exact value of a number of at most 15 digits with no exponent, such as every frame the worker
// writes for a screen in whole or half points: both the digits as a whole number and the power of
// ten below them are exact doubles, so their quotient is the correctly rounded value, the one
// from_chars gives for the same token.
std::optional<double> shortDecimal(std::uint64_t digits, int count, int fraction, bool negative,
                                   bool exponent) noexcept {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (exponent || count > 15) {
        return std::nullopt; // an exponent, or more digits than are exact
    }
    // A whole number (nearly every one a frame holds) needs no division.
    const double value =
        fraction == 0 ? static_cast<double>(digits) : static_cast<double>(digits) / powers[fraction];
    return negative ? -value : value;
}

} // namespace simaxjson

double SimAXJSONReader::readDouble() {
    const Number number = numberToken();
    if (std::optional<double> exact = simaxjson::shortDecimal(number.digits, number.count, number.fraction,
                                                              number.negative, number.exponent)) {
        return *exact;
    }
    std::string_view token = number.token;
    double value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
        fail("number out of range");
    }
    return value;
}

namespace simaxjson {

// A whole floating value small enough to be exact.
bool wholeAndExact(double value) noexcept {
    return std::trunc(value) == value && std::fabs(value) < 9007199254740992.0;
}

} // namespace simaxjson

template <class Integer>
Integer SimAXJSONReader::readWhole(const char* expected) {
    const Number number = numberToken();
    std::string_view token = number.token;
    if (std::is_unsigned_v<Integer> && token == "-0") {
        return 0;
    }
    const bool integral = number.fraction == 0 && !number.exponent;
    // Up to 18 digits the gathered value is exact and inside both integer types.
    if (integral && number.count <= 18 && !(std::is_unsigned_v<Integer> && number.negative)) {
        const auto value = static_cast<Integer>(number.digits);
        return number.negative ? static_cast<Integer>(-value) : value;
    }
    if (integral) {
        Integer value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc() || end != token.data() + token.size()) {
            fail(std::is_unsigned_v<Integer> && token.front() == '-' ? expected : "integer out of range");
        }
        return value;
    }
    double value = 0;
    std::from_chars(token.data(), token.data() + token.size(), value);
    if (!simaxjson::wholeAndExact(value) || (std::is_unsigned_v<Integer> && value < 0)) {
        fail(expected);
    }
    return static_cast<Integer>(value);
}

std::int64_t SimAXJSONReader::readInteger() {
    return readWhole<std::int64_t>("expected an integer");
}

std::uint64_t SimAXJSONReader::readUnsigned() {
    return readWhole<std::uint64_t>("expected an unsigned integer");
}

void SimAXJSONReader::skipDepthLimited(int depth) {
    if (depth > simaxjson::maxDepth) {
        fail("nesting too deep");
    }
    switch (peek()) {
    case Token::object: {
        beginObject();
        std::string_view key;
        while (nextMember(key)) {
            skipDepthLimited(depth + 1);
        }
        return;
    }
    case Token::array:
        beginArray();
        while (nextElement()) {
            skipDepthLimited(depth + 1);
        }
        return;
    case Token::string:
        readString();
        return;
    case Token::boolean:
        readBool();
        return;
    case Token::null:
        if (!readNull()) {
            fail("expected null");
        }
        return;
    case Token::number:
        numberToken();
        return;
    case Token::end:
        fail("unexpected end");
    }
}

void SimAXJSONReader::skipValue() {
    skipDepthLimited(0);
}

void SimAXJSONReader::finish() {
    skipSpace();
    if (at_ != text_.size()) {
        fail("unexpected text after the value");
    }
}

namespace SimAXJSONWriter {

void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain characters go in runs.
        std::size_t plain = at;
        while (plain < text.size()) {
            auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
                break;
            }
            ++plain;
        }
        out.append(text.data() + at, plain - at);
        at = plain;
        if (at == text.size()) {
            break;
        }
        auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            std::size_t length = simaxjson::utf8Length(text, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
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
        default: // the other control characters
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        ++at;
    }
    out += '"';
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw std::domain_error("A number that is not finite has no JSON form.");
    }
    // Most frames lie on whole points: a whole number well inside the integers a double holds
    // exactly has its integer's digits as its shortest form (minus zero keeps its sign).
    constexpr double wholeLimit = 1e15;
    if (value > -wholeLimit && value < wholeLimit && !(value == 0 && std::signbit(value))) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            appendInteger(out, whole);
            return;
        }
    }
    // Formatted on the stack and appended once: a reply writes four per element.
    char text[32];
    char* end = fmt::format_to_n(text, sizeof text, "{}", value).out;
    out.append(text, end);
}

void appendInteger(std::string& out, std::int64_t value) {
    fmt::format_int text(value);
    out.append(text.data(), text.size());
}

void appendUnsigned(std::string& out, std::uint64_t value) {
    fmt::format_int text(value);
    out.append(text.data(), text.size());
}

} // namespace SimAXJSONWriter

} // namespace obrisk
