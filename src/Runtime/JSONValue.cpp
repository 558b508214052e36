#include "Runtime/JSONValue.h"

#include "Runtime/Text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>

namespace obrisk {

// ---------------------------------------------------------------------------------------------
// Construction, accessors, equality, hashing

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    JSONObject result;
    for (const auto& [key, value] : members) {
        result.insert_or_assign(key, value);
    }
    return JSONValue(std::move(result));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return JSONValue(JSONArray(elements));
}

std::optional<bool> JSONValue::asBool() const noexcept {
    if (auto* value = std::get_if<bool>(&storage_)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::asInt() const noexcept {
    if (auto* value = std::get_if<std::int64_t>(&storage_)) {
        return *value;
    }
    if (auto* value = std::get_if<double>(&storage_)) {
        // Below 9e15 every whole double is exact as an integer; NaN fails both comparisons.
        if (std::fabs(*value) < 9e15 && std::trunc(*value) == *value) {
            return static_cast<std::int64_t>(*value);
        }
    }
    return std::nullopt;
}

std::optional<double> JSONValue::asDouble() const noexcept {
    if (auto* value = std::get_if<double>(&storage_)) {
        return *value;
    }
    if (auto* value = std::get_if<std::int64_t>(&storage_)) {
        return static_cast<double>(*value);
    }
    return std::nullopt;
}

const JSONValue* JSONValue::operator[](std::string_view key) const noexcept {
    auto* members = std::get_if<JSONObject>(&storage_);
    if (!members) {
        return nullptr;
    }
    auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

bool operator==(const JSONValue& a, const JSONValue& b) noexcept {
    return a.storage_ == b.storage_;
}

namespace {

inline void mix(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t JSONValue::hash() const noexcept {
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
        if (value == 0) {
            value = 0; // both zeros are equal, so they must hash alike
        }
        mix(seed, std::hash<double>{}(value));
        break;
    }
    case Kind::string:
        mix(seed, std::hash<std::string>{}(std::get<std::string>(storage_)));
        break;
    case Kind::array: {
        const auto& elements = std::get<JSONArray>(storage_);
        mix(seed, elements.size());
        for (const auto& element : elements) {
            mix(seed, element.hash());
        }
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
// Objects

namespace {

bool keyBefore(const JSONObject::value_type& member, std::string_view key) noexcept {
    return std::string_view(member.first) < key;
}

} // namespace

JSONObject::JSONObject(std::initializer_list<value_type> members) : members_(members) {
    sortAppended();
}

JSONObject::iterator JSONObject::lowerBound(std::string_view key) noexcept {
    return std::lower_bound(members_.begin(), members_.end(), key, keyBefore);
}

JSONObject::iterator JSONObject::find(std::string_view key) noexcept {
    auto position = lowerBound(key);
    return position != members_.end() && position->first == key ? position : members_.end();
}

JSONObject::const_iterator JSONObject::find(std::string_view key) const noexcept {
    return const_cast<JSONObject*>(this)->find(key);
}

bool JSONObject::contains(std::string_view key) const noexcept {
    return find(key) != members_.end();
}

JSONValue& JSONObject::at(std::string_view key) {
    auto position = find(key);
    if (position == members_.end()) {
        throw std::out_of_range("JSONObject has no member " + std::string(key));
    }
    return position->second;
}

const JSONValue& JSONObject::at(std::string_view key) const {
    return const_cast<JSONObject*>(this)->at(key);
}

JSONValue& JSONObject::operator[](std::string_view key) {
    return try_emplace(std::string(key)).first->second;
}

std::size_t JSONObject::erase(std::string_view key) {
    auto position = find(key);
    if (position == members_.end()) {
        return 0;
    }
    members_.erase(position);
    return 1;
}

bool operator==(const JSONObject& a, const JSONObject& b) noexcept {
    return a.members_ == b.members_;
}

void JSONObject::sortAppended() {
    auto byKey = [](const value_type& x, const value_type& y) { return x.first < y.first; };
    bool ordered = true;
    for (std::size_t i = 1; i < members_.size() && ordered; ++i) {
        const std::string& before = members_[i - 1].first;
        const std::string& after = members_[i].first;
        // Keys mostly differ in their first byte, which settles the order without a compare call.
        if (!before.empty() && !after.empty() && before[0] != after[0]) {
            ordered = static_cast<unsigned char>(before[0]) < static_cast<unsigned char>(after[0]);
        } else {
            ordered = before < after;
        }
    }
    if (ordered) {
        return;
    }
    // Stable, so that within a run of equal keys the last one given comes last and is kept.
    std::stable_sort(members_.begin(), members_.end(), byKey);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i + 1 < members_.size() && members_[i].first == members_[i + 1].first) {
            continue;
        }
        if (kept != i) {
            members_[kept] = std::move(members_[i]);
        }
        ++kept;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// 0: written as is; 'u': \u00xx; other: backslash followed by that letter.
constexpr std::array<char, 256> makeEscapeTable() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 'u';
    }
    table['\n'] = 'n';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr auto escapeTable = makeEscapeTable();

constexpr std::uint64_t repeated(unsigned char byte) noexcept {
    return 0x0101010101010101ULL * byte;
}

// Non-zero when one of the eight bytes of `word` is below 0x20, a quote or a backslash.
inline std::uint64_t needsEscape(std::uint64_t word) noexcept {
    constexpr std::uint64_t high = repeated(0x80);
    auto zeroByte = [](std::uint64_t x) { return (x - repeated(0x01)) & ~x & high; };
    std::uint64_t below20 = (word - repeated(0x20)) & ~word & high;
    return below20 | zeroByte(word ^ repeated('"')) | zeroByte(word ^ repeated('\\'));
}

} // namespace

JSONWriter::JSONWriter(std::string& out) : out_(out), length_(out.size()) { }

JSONWriter::~JSONWriter() {
    out_.resize(length_);
}

namespace {

// Asks memory for up to a kilobyte from `at` on, a cache line at a time.
inline void fetchLines(const void* at, std::size_t bytes) noexcept {
    constexpr std::size_t line = 64;
    const char* from = static_cast<const char*>(at);
    bytes = std::min<std::size_t>(bytes, 16 * line);
    for (std::size_t offset = 0; offset < bytes; offset += line) {
        __builtin_prefetch(from + offset);
    }
}

} // namespace

// A tree built piece by piece lies scattered over the heap, and a writer that walks it one pointer
// at a time waits on each miss in turn: the 5,000-node tree reply took 1.0 to 2.4 ms by where its
// pieces had landed. So while one element or member is written, the bytes the next one keeps
// apart from itself (a long string's text, a container's entries) are already asked for.
inline void JSONWriter::fetch(const JSONValue& value) noexcept {
    const auto& storage = value.storage_;
    switch (storage.index()) {
    case 4:
        fetchLines(std::get_if<std::string>(&storage)->data(), 1);
        return;
    case 5: {
        const auto& elements = *std::get_if<JSONArray>(&storage);
        fetchLines(elements.data(), elements.size() * sizeof(JSONValue));
        return;
    }
    case 6: {
        const auto& members = *std::get_if<JSONObject>(&storage);
        fetchLines(std::to_address(members.begin()), members.size() * sizeof(JSONObject::value_type));
        return;
    }
    default:
        return;
    }
}

void JSONWriter::value(const JSONValue& value) {
    const auto& storage = value.storage_;
    switch (storage.index()) {
    case 0:
        raw("null");
        return;
    case 1:
        if (*std::get_if<bool>(&storage)) {
            raw("true");
        } else {
            raw("false");
        }
        return;
    case 2: {
        char* at = room(24);
        length_ = static_cast<std::size_t>(
            std::to_chars(at, at + 24, *std::get_if<std::int64_t>(&storage)).ptr - out_.data());
        return;
    }
    case 3:
        number(*std::get_if<double>(&storage));
        return;
    case 4:
        string(*std::get_if<std::string>(&storage));
        return;
    case 5: {
        const auto& elements = *std::get_if<JSONArray>(&storage);
        const std::size_t count = elements.size();
        if (count > 0) {
            fetch(elements[0]);
        }
        byte('[');
        for (std::size_t i = 0; i < count; ++i) {
            if (i) {
                byte(',');
            }
            if (i + 1 < count) {
                fetch(elements[i + 1]);
            }
            this->value(elements[i]);
        }
        byte(']');
        return;
    }
    case 6: {
        const auto& members = *std::get_if<JSONObject>(&storage);
        const auto begin = members.begin();
        const std::size_t count = members.size();
        if (count > 0) {
            fetch(begin->second);
        }
        byte('{');
        for (std::size_t i = 0; i < count; ++i) {
            if (i) {
                byte(',');
            }
            if (i + 1 < count) {
                fetch(begin[static_cast<std::ptrdiff_t>(i + 1)].second);
            }
            const auto& [key, member] = begin[static_cast<std::ptrdiff_t>(i)];
            string(key);
            byte(':');
            this->value(member);
        }
        byte('}');
        return;
    }
    }
}

inline char* JSONWriter::room(std::size_t count) {
    if (length_ + count > out_.size()) [[unlikely]] {
        grow(count);
    }
    return out_.data() + length_;
}

void JSONWriter::grow(std::size_t count) {
    out_.resize(std::max({out_.size() * 2, length_ + count, std::size_t{256}}));
}

inline void JSONWriter::byte(char c) {
    *room(1) = c;
    ++length_;
}

void JSONWriter::number(double value) {
    if (!std::isfinite(value)) {
        raw("null");
        return;
    }
    if (value == 0) {
        // Every reply's device time, mostly: the general path's code and tables lie apart from
        // the rest of the writer, which a reply written after an idle moment pays for.
        if (std::signbit(value)) {
            raw("-0.0");
        } else {
            raw("0.0");
        }
        return;
    }
    char* at = room(40);
    char* end = fourPlaces(at, value);
    if (!end) {
        double magnitude = std::fabs(value);
        bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
        end = std::to_chars(at, at + 38, value,
                            fixed ? std::chars_format::fixed : std::chars_format::scientific)
                  .ptr;
        if (fixed && std::find(at, end, '.') == end) {
            // A whole-valued double keeps a fraction so that it reads back as a double.
            *end++ = '.';
            *end++ = '0';
        }
    }
    length_ = static_cast<std::size_t>(end - out_.data());
}

// Screen fractions and timings in replies are rounded to four decimals or fewer. Such a value is
// the double nearest to k / 10000 for a whole k, and no shorter decimal names that double (its
// neighbours at four places are other doubles), so k's digits are the shortest form. Returns
// nullptr for any other value, which then takes the general path.
char* JSONWriter::fourPlaces(char* at, double value) noexcept {
    double scaled = std::round(value * 10000);
    if (value == 0 || !(std::fabs(scaled) < 1e15) || scaled / 10000 != value) {
        return nullptr;
    }
    auto k = static_cast<std::int64_t>(scaled);
    if (k < 0) {
        *at++ = '-';
        k = -k;
    }
    at = std::to_chars(at, at + 20, k / 10000).ptr;
    *at++ = '.';
    int fraction = static_cast<int>(k % 10000);
    char digits[4] = {static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
                      static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
    int used = 4;
    while (used > 1 && digits[used - 1] == '0') {
        --used;
    }
    std::memcpy(at, digits, static_cast<std::size_t>(used));
    return at + used;
}

void JSONWriter::string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const char* p = text.data();
    const char* end = p + text.size();
    char* at = room(text.size() + 2);
    *at++ = '"';
    for (;;) {
        // Plain runs go eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (needsEscape(word)) {
                break;
            }
            std::memcpy(at, p, 8);
            at += 8;
            p += 8;
        }
        while (p != end && escapeTable[static_cast<unsigned char>(*p)] == 0) {
            *at++ = *p++;
        }
        if (p == end) {
            break;
        }
        // An escape takes up to six bytes where room for one was counted.
        length_ = static_cast<std::size_t>(at - out_.data());
        at = room(static_cast<std::size_t>(end - p) + 6);
        unsigned char c = static_cast<unsigned char>(*p++);
        char escape = escapeTable[c];
        *at++ = '\\';
        if (escape == 'u') {
            at[0] = 'u';
            at[1] = '0';
            at[2] = '0';
            at[3] = hex[c >> 4];
            at[4] = hex[c & 0xF];
            at += 5;
        } else {
            *at++ = escape;
        }
    }
    *at++ = '"';
    length_ = static_cast<std::size_t>(at - out_.data());
}

void JSONValue::write(std::string& out) const {
    JSONWriter(out).value(*this);
}

std::string JSONValue::encoded() const {
    std::string out;
    JSONWriter(out).value(*this);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// 0: plain ASCII byte inside a string; 1: ends or interrupts the fast scan.
constexpr std::array<std::uint8_t, 256> makeStringTable() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 1;
    }
    for (int c = 0x80; c < 0x100; ++c) {
        table[c] = 1;
    }
    table['"'] = 1;
    table['\\'] = 1;
    return table;
}
constexpr auto stringTable = makeStringTable();

} // namespace

class JSONReader {
public:
    explicit JSONReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) { }
    JSONReader(const JSONReader&) = delete;
    JSONReader& operator=(const JSONReader&) = delete;

    JSONValue readDocument() {
        JSONValue result;
        skipSpace();
        readValue(result, 0);
        skipSpace();
        if (p_ != end_) {
            fail("unexpected text after the value");
        }
        return result;
    }

    JSONValue readPrefix(std::size_t& used, int depth) {
        JSONValue result;
        skipSpace();
        readValue(result, depth);
        used = static_cast<std::size_t>(p_ - begin_);
        return result;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    // How many entries the last array and object that closed at each depth held. Containers side
    // by side in a document mostly share a shape (the calls of a batch, the nodes of a tree), so
    // the next one at that depth is made that large up front and fills without growing.
    static constexpr int hintedDepths = 32;
    static constexpr std::uint32_t largestHint = 64;
    std::array<std::uint32_t, hintedDepths> arrayHints_{};
    std::array<std::uint32_t, hintedDepths> objectHints_{};

    static std::size_t reserved(const std::array<std::uint32_t, hintedDepths>& hints, int depth) noexcept {
        return depth < hintedDepths && hints[depth] > 0 ? hints[depth] : 4;
    }

    // Remembers the container's size for the next one at its depth, and gives back the room a
    // hint that overshot left unused.
    template <typename Entries>
    static void closed(Entries& entries, std::size_t reservedSize,
                       std::array<std::uint32_t, hintedDepths>& hints, int depth) {
        if (depth < hintedDepths) {
            hints[depth] = static_cast<std::uint32_t>(std::min<std::size_t>(entries.size(), largestHint));
        }
        if (entries.size() < reservedSize && entries.capacity() - entries.size() > 4) {
            entries.shrink_to_fit();
        }
    }

    [[noreturn]] void fail(const char* what) const {
        std::size_t offset = static_cast<std::size_t>(p_ - begin_);
        throw JSONParseError(std::string(what) + " at byte " + std::to_string(offset), offset);
    }

    void skipSpace() noexcept {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    void expectWord(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
            fail("invalid literal");
        }
        p_ += length;
    }

    void readValue(JSONValue& target, int depth) {
        if (p_ == end_) {
            fail("unexpected end of input");
        }
        switch (*p_) {
        case '{':
            target.storage_.emplace<JSONObject>(readObject(depth + 1));
            return;
        case '[':
            target.storage_.emplace<JSONArray>(readArray(depth + 1));
            return;
        case '"':
            finishString(target.storage_.emplace<std::string>(readPlainPart()));
            return;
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

    // After an element or a member: true past a ',' (another follows), false past the closing
    // bracket.
    bool another(char closing) {
        skipSpace();
        if (p_ == end_) {
            fail(closing == '}' ? "unterminated object" : "unterminated array");
        }
        if (*p_ == ',') {
            ++p_;
            return true;
        }
        if (*p_ == closing) {
            ++p_;
            return false;
        }
        fail(closing == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    }

    // The start of a member's name, up to its end or its first escape: the member is made with
    // its key copied straight from the text, and finishName completes it in place.
    std::string_view startName() {
        skipSpace();
        if (p_ == end_ || *p_ != '"') {
            fail("expected a member name");
        }
        return readPlainPart();
    }

    // The rest of the name begun by startName and the ':' after it, leaving the reader at the
    // member's value.
    void finishName(std::string& name) {
        finishString(name);
        skipSpace();
        if (p_ == end_ || *p_ != ':') {
            fail("expected ':'");
        }
        ++p_;
        skipSpace();
    }

    // Each container fills its own vector, made as large as the last one at its depth, so that in
    // a document of like containers none grows and no entry is moved once read. A nested container
    // is read whole and then moved in as one entry.
    JSONArray readArray(int depth) {
        if (depth > JSONValue::maxDepth) {
            fail("nesting too deep");
        }
        ++p_; // '['
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return {};
        }
        JSONArray elements;
        const std::size_t reservedSize = reserved(arrayHints_, depth);
        elements.reserve(reservedSize);
        do {
            skipSpace();
            if (p_ != end_ && *p_ == '[') {
                elements.emplace_back(readArray(depth + 1));
            } else if (p_ != end_ && *p_ == '{') {
                elements.emplace_back(readObject(depth + 1));
            } else {
                readValue(elements.emplace_back(), depth);
            }
        } while (another(']'));
        closed(elements, reservedSize, arrayHints_, depth);
        return elements;
    }

    JSONObject readObject(int depth) {
        if (depth > JSONValue::maxDepth) {
            fail("nesting too deep");
        }
        ++p_; // '{'
        skipSpace();
        JSONObject object;
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return object;
        }
        auto& members = object.rawMembers();
        const std::size_t reservedSize = reserved(objectHints_, depth);
        members.reserve(reservedSize);
        do {
            // The member is appended before its value is read: a nested container fills vectors of
            // its own, so the reference holds while it is read.
            std::string_view name = startName();
            auto& member = members.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                                std::forward_as_tuple());
            finishName(member.first);
            if (p_ != end_ && *p_ == '[') {
                member.second.storage_.emplace<JSONArray>(readArray(depth + 1));
            } else if (p_ != end_ && *p_ == '{') {
                member.second.storage_.emplace<JSONObject>(readObject(depth + 1));
            } else {
                readValue(member.second, depth);
            }
        } while (another('}'));
        closed(members, reservedSize, objectHints_, depth);
        // Members usually arrive sorted (our own writer sorts them); otherwise sort once.
        object.sortAppended();
        return object;
    }

    unsigned readHex4() {
        if (end_ - p_ < 4) {
            fail("truncated \\u escape");
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = text::hexDigitValue(p_[i]);
            if (digit < 0) {
                fail("invalid \\u escape");
            }
            value = (value << 4) | static_cast<unsigned>(digit);
        }
        p_ += 4;
        return value;
    }

    static void appendUTF8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 2);
        } else if (cp < 0x10000) {
            char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 3);
        } else {
            char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
            out.append(b, 4);
        }
    }

    // Checks one UTF-8 sequence starting at p_ (a byte >= 0x80) and returns its length.
    std::size_t utf8Length() const {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        std::size_t available = static_cast<std::size_t>(end_ - p_);
        unsigned char lead = s[0];
        std::size_t length;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                lo = 0xA0; // no overlong forms
            } else if (lead == 0xED) {
                hi = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                lo = 0x90;
            } else if (lead == 0xF4) {
                hi = 0x8F; // nothing above U+10FFFF
            }
        } else {
            fail("invalid UTF-8");
        }
        if (available < length || s[1] < lo || s[1] > hi) {
            fail("invalid UTF-8");
        }
        for (std::size_t i = 2; i < length; ++i) {
            if ((s[i] & 0xC0) != 0x80) {
                fail("invalid UTF-8");
            }
        }
        return length;
    }

    // Moves over plain ASCII string bytes to the first quote, backslash, control or non-ASCII byte
    // (or the end), eight bytes at a time: the lowest byte a word flags is the first such byte, as
    // a flag can only spill towards the bytes after a true one.
    void skipPlainASCII() noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, 8);
                std::uint64_t special = needsEscape(word) | (word & repeated(0x80));
                if (special != 0) {
                    p_ += std::countr_zero(special) / 8;
                    return;
                }
                p_ += 8;
            }
        }
        while (p_ != end_ && !stringTable[static_cast<unsigned char>(*p_)]) {
            ++p_;
        }
    }

    // Moves over a string's opening quote and the bytes up to its end or its first escape, and
    // gives them: most strings hold no escape and are made from the text in one copy, at their
    // final size, where they are kept.
    std::string_view readPlainPart() {
        ++p_; // opening quote
        const char* start = p_;
        for (;;) {
            skipPlainASCII();
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) {
                break;
            }
            p_ += utf8Length();
        }
        return {start, static_cast<std::size_t>(p_ - start)};
    }

    // Completes a string made from readPlainPart's bytes.
    void finishString(std::string& out) {
        if (p_ != end_ && *p_ == '"') {
            ++p_;
            return;
        }
        readEscapedRest(out);
    }

    // The rest of a string from its first escape (or the byte that ends it in error) on.
    void readEscapedRest(std::string& out) {
        for (;;) {
            const char* run = p_;
            skipPlainASCII();
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) {
                fail("unterminated string");
            }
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
            if (c < 0x20) {
                fail("control character in string");
            }
            // Backslash.
            ++p_;
            if (p_ == end_) {
                fail("unterminated escape");
            }
            char escape = *p_++;
            switch (escape) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned cp = readHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                        fail("unpaired surrogate");
                    }
                    p_ += 2;
                    unsigned low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("unpaired surrogate");
                    }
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

    void readNumber(JSONValue& target) {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || !isDigit(*p_)) {
            fail("invalid value");
        }
        const char* digits = p_;
        // Every digit of the significand, while they fit: 19 decimal digits always do.
        std::uint64_t significand = 0;
        std::size_t significandDigits = 0;
        auto takeDigits = [&] {
            while (p_ != end_ && isDigit(*p_)) {
                significand = significand * 10 + static_cast<unsigned>(*p_ - '0');
                ++significandDigits;
                ++p_;
            }
        };
        if (*p_ == '0') {
            ++p_;
            significandDigits = 1;
        } else {
            takeDigits();
        }
        std::size_t digitCount = static_cast<std::size_t>(p_ - digits);
        bool whole = true;
        int exponent = 0;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) {
                fail("invalid number");
            }
            const char* fraction = p_;
            takeDigits();
            exponent = -static_cast<int>(std::min<std::ptrdiff_t>(p_ - fraction, 100000));
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            bool negativeExponent = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                negativeExponent = *p_ == '-';
                ++p_;
            }
            if (p_ == end_ || !isDigit(*p_)) {
                fail("invalid number");
            }
            int written = 0;
            while (p_ != end_ && isDigit(*p_)) {
                written = std::min(written * 10 + (*p_ - '0'), 100000);
                ++p_;
            }
            exponent += negativeExponent ? -written : written;
        }
        // A significand and a power of ten that are both exact doubles give the correctly rounded
        // value in one multiplication or division; every other number takes the general path.
        static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (!whole && significandDigits <= 19 && significand <= (std::uint64_t{1} << 53) && exponent >= -22 &&
            exponent <= 22) {
            double value = static_cast<double>(significand);
            value = exponent < 0 ? value / powersOfTen[-exponent] : value * powersOfTen[exponent];
            target.storage_.emplace<double>(negative ? -value : value);
            return;
        }
        if (whole && digitCount <= 19) {
            // Accumulate as a negative magnitude so that INT64_MIN fits; anything beyond
            // the signed 64-bit range falls through to a double instead of wrapping.
            std::uint64_t magnitude = 0;
            for (const char* d = digits; d != p_; ++d) {
                magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
            }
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
        if (result.ec == std::errc::result_out_of_range) {
            value = outOfRange(start);
        } else if (result.ec != std::errc() || result.ptr != p_) {
            fail("invalid number");
        }
        target.storage_.emplace<double>(value);
    }

    // from_chars reports both overflow and underflow as out of range; tell them apart.
    double outOfRange(const char* start) const {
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

JSONValue JSONValue::parse(std::string_view text) {
    return JSONReader(text).readDocument();
}

JSONValue JSONValue::parsePrefix(std::string_view text, std::size_t& used, int depth) {
    return JSONReader(text).readPrefix(used, depth);
}

} // namespace obrisk
