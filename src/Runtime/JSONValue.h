#pragma once

// JSONValue: the one JSON type of the product (the control protocol, settings, tool output).
//
// Seven cases, in this order (the order is part of the hash):
//   null, boolean, integer (int64_t), floating (double), string (UTF-8 std::string),
//   array (JSONArray = std::vector<JSONValue>), object (JSONObject: members sorted by key, with
//   std::map's interface; see below).
// An integer 1 and a floating 1.0 are different values: they are unequal and print differently.
//
// Building:
//   JSONValue{}                    null (so is JSONValue{nullptr})
//   JSONValue{true}, JSONValue{7}, JSONValue{2.5}, JSONValue{"text"}, JSONValue{std::string{...}}
//   JSONValue{JSONArray{a, b}}     an array
//   JSONValue::object({{"k", 1}, {"k", 2}})   an object from pairs; a repeated key keeps its last value
//   JSONValue{JSONObject{{"k", 1}}}  an object from members
//
// Reading (accessors never fail; they give nothing for the wrong case):
//   kind(), isNull()
//   asBool()    optional<bool>
//   asInt()     optional<int64_t>: an integer, or a whole floating value of magnitude below 9e15
//   asDouble()  optional<double>: a floating value, or an integer converted
//   asString(), asArray(), asObject()   pointer to the payload, or nullptr (mutable overloads too)
//   v["key"]    const JSONValue* of an object's member, nullptr for a missing key or a non-object;
//               a member holding null is present (a pointer to a null value)
//
// Writing: encoded() gives compact UTF-8 JSON, no whitespace, object keys in ascending byte order
//   (code-point order), so equal values give identical bytes; write(out) appends the same bytes.
//   Strings escape only '"', '\\' and bytes below 0x20 (line feed as \n, the rest as \u00xx);
//   non-ASCII is written raw. Floating values print in the shortest form that reads back exactly,
//   always with a fraction or an exponent (2.0, -0.0, 1e+16); NaN and infinities print as null.
//
// Parsing: JSONValue::parse(text) reads one RFC 8259 JSON text (any value at the top level) or
//   throws JSONParseError. Numbers without fraction or exponent that fit int64_t become integers;
//   every other number becomes the nearest double. Strings must be valid UTF-8 and escapes must
//   pair their surrogates. Nesting deeper than JSONValue::maxDepth arrays/objects is refused, so a
//   hostile request cannot exhaust the stack. A repeated member name keeps its last value.
//   The error's message is for logs; peers get their own fixed texts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk {

class JSONValue;
using JSONArray = std::vector<JSONValue>;

// An object's members, kept sorted by key (byte order, which for UTF-8 is code-point order) in
// one contiguous array: lookups are binary searches and the writer walks them in order. The
// interface follows std::map's; unlike std::map, inserting or erasing a member moves the others,
// so references and iterators into an object do not survive a change of its member set.
class JSONObject {
public:
    using value_type = std::pair<std::string, JSONValue>;
    using Members = std::vector<value_type>;
    using iterator = Members::iterator;
    using const_iterator = Members::const_iterator;
    using size_type = std::size_t;

    JSONObject() noexcept = default;
    // A key given twice keeps its last value.
    JSONObject(std::initializer_list<value_type> members);

    // Defined below JSONValue: the members' type is complete only there.
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    void clear() noexcept;
    void reserve(std::size_t count);

    iterator find(std::string_view key) noexcept;
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept;
    std::size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }
    // Throws std::out_of_range for a missing key.
    JSONValue& at(std::string_view key);
    const JSONValue& at(std::string_view key) const;
    // The member, inserted as null when missing.
    JSONValue& operator[](std::string_view key);

    // Inserts when the key is missing; an existing member is left as it is.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string key, Args&&... args);
    template <typename V>
    std::pair<iterator, bool> emplace(std::string key, V&& value) {
        return try_emplace(std::move(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(value_type member);
    // Each member whose key is missing, as std::map's range insert.
    template <typename InputIterator>
    void insert(InputIterator first, InputIterator last) {
        for (; first != last; ++first) {
            try_emplace(first->first, first->second);
        }
    }
    // Inserts, or replaces the value of an existing member.
    template <typename V>
    std::pair<iterator, bool> insert_or_assign(std::string key, V&& value);

    std::size_t erase(std::string_view key);
    iterator erase(const_iterator position);

    friend bool operator==(const JSONObject& a, const JSONObject& b) noexcept;

private:
    friend class JSONReader;
    iterator lowerBound(std::string_view key) noexcept;
    // For the reader: members appended in text order, then sorted once with repeats dropped.
    Members& rawMembers() noexcept { return members_; }
    void sortAppended();

    Members members_;
};

// Appends JSON text to a string a piece at a time: values written as JSONValue::write writes them,
// and raw text around them, for a writer that frames values in text of its own. The string is grown
// ahead of the writer, once for most texts, and cut to what was written when the writer goes.
class JSONWriter {
public:
    explicit JSONWriter(std::string& out);
    ~JSONWriter();
    JSONWriter(const JSONWriter&) = delete;
    JSONWriter& operator=(const JSONWriter&) = delete;

    void value(const JSONValue& value);
    // A floating value, as JSONValue(value) is written.
    void number(double value);
    // Text written as it stands; the caller makes it valid JSON. Inline, so that a literal's copy
    // is a few moves rather than a call.
    void raw(std::string_view text) {
        if (length_ + text.size() > out_.size()) [[unlikely]] {
            grow(text.size());
        }
        std::memcpy(out_.data() + length_, text.data(), text.size());
        length_ += text.size();
    }

private:
    std::string& out_;
    std::size_t length_;

    // Asks memory ahead for the bytes a value keeps apart from itself.
    static void fetch(const JSONValue& value) noexcept;
    // A cursor with at least `count` writable bytes behind it.
    char* room(std::size_t count);
    [[gnu::noinline]] void grow(std::size_t count);
    void byte(char c);
    void string(std::string_view text);
    static char* fourPlaces(char* at, double value) noexcept;
};

class JSONParseError : public std::runtime_error {
public:
    JSONParseError(const std::string& what, std::size_t offset)
        : std::runtime_error(what), offset_(offset) { }
    // Byte offset in the input where reading stopped.
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

class JSONValue {
public:
    enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

    static constexpr int maxDepth = 512;

    JSONValue() noexcept = default;
    JSONValue(std::nullptr_t) noexcept { }
    JSONValue(bool value) noexcept : storage_(value) { }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    JSONValue(T value) noexcept : storage_(integerStorage(value)) { }
    JSONValue(double value) noexcept : storage_(value) { }
    JSONValue(float value) noexcept : storage_(static_cast<double>(value)) { }
    JSONValue(std::string value) noexcept : storage_(std::move(value)) { }
    JSONValue(std::string_view value) : storage_(std::string(value)) { }
    JSONValue(const char* value) : storage_(std::string(value)) { }
    JSONValue(JSONArray value) noexcept : storage_(std::move(value)) { }
    JSONValue(JSONObject value) noexcept : storage_(std::move(value)) { }

    // An object from key/value pairs; a key given twice keeps its last value.
    static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);
    static JSONValue array(std::initializer_list<JSONValue> elements);

    static JSONValue parse(std::string_view text);
    // Reads the one JSON value that `text` begins with (after any white space), for a reader of a
    // text of its own that holds JSON values; `used` is set to where the value ends. What follows
    // it is left unread. `depth` is how many arrays and objects hold the value in that text, which
    // count towards maxDepth. Throws JSONParseError as parse does.
    static JSONValue parsePrefix(std::string_view text, std::size_t& used, int depth = 0);

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    std::optional<bool> asBool() const noexcept;
    std::optional<std::int64_t> asInt() const noexcept;
    std::optional<double> asDouble() const noexcept;
    const std::string* asString() const noexcept { return std::get_if<std::string>(&storage_); }
    const JSONArray* asArray() const noexcept { return std::get_if<JSONArray>(&storage_); }
    const JSONObject* asObject() const noexcept { return std::get_if<JSONObject>(&storage_); }
    std::string* asString() noexcept { return std::get_if<std::string>(&storage_); }
    JSONArray* asArray() noexcept { return std::get_if<JSONArray>(&storage_); }
    JSONObject* asObject() noexcept { return std::get_if<JSONObject>(&storage_); }

    const JSONValue* operator[](std::string_view key) const noexcept;

    std::string encoded() const;
    void write(std::string& out) const;

    std::size_t hash() const noexcept;

    friend bool operator==(const JSONValue& a, const JSONValue& b) noexcept;

private:
    friend class JSONReader;
    friend class JSONWriter;
    using Storage =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, JSONArray, JSONObject>;
    Storage storage_;

    template <typename T>
    static Storage integerStorage(T value) noexcept {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // Beyond int64 an unsigned count becomes the nearest double rather than wrapping.
            if (value > static_cast<std::uint64_t>(INT64_MAX)) {
                return Storage(std::in_place_type<double>, static_cast<double>(value));
            }
        }
        return Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value));
    }
};

template <typename... Args>
std::pair<JSONObject::iterator, bool> JSONObject::try_emplace(std::string key, Args&&... args) {
    auto position = lowerBound(key);
    if (position != members_.end() && position->first == key) {
        return {position, false};
    }
    position = members_.emplace(position, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
    return {position, true};
}

inline JSONObject::iterator JSONObject::begin() noexcept {
    return members_.begin();
}
inline JSONObject::iterator JSONObject::end() noexcept {
    return members_.end();
}
inline JSONObject::const_iterator JSONObject::begin() const noexcept {
    return members_.begin();
}
inline JSONObject::const_iterator JSONObject::end() const noexcept {
    return members_.end();
}
inline JSONObject::const_iterator JSONObject::cbegin() const noexcept {
    return members_.begin();
}
inline JSONObject::const_iterator JSONObject::cend() const noexcept {
    return members_.end();
}
inline std::size_t JSONObject::size() const noexcept {
    return members_.size();
}
inline bool JSONObject::empty() const noexcept {
    return members_.empty();
}
inline void JSONObject::clear() noexcept {
    members_.clear();
}
inline void JSONObject::reserve(std::size_t count) {
    members_.reserve(count);
}
inline JSONObject::iterator JSONObject::erase(const_iterator position) {
    return members_.erase(position);
}

inline std::pair<JSONObject::iterator, bool> JSONObject::insert(value_type member) {
    return try_emplace(std::move(member.first), std::move(member.second));
}

template <typename V>
std::pair<JSONObject::iterator, bool> JSONObject::insert_or_assign(std::string key, V&& value) {
    auto position = lowerBound(key);
    if (position != members_.end() && position->first == key) {
        position->second = std::forward<V>(value);
        return {position, false};
    }
    position = members_.emplace(position, std::move(key), std::forward<V>(value));
    return {position, true};
}

} // namespace obrisk

template <>
struct std::hash<obrisk::JSONValue> {
    std::size_t operator()(const obrisk::JSONValue& value) const noexcept { return value.hash(); }
};
