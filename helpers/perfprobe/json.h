// perfprobe's own JSON: a reader that keeps every value's position so that typed
// records can report problems with the exact line and column, and a writer with the
// compact and pretty forms that callers compare byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk::perfprobe {

// A failure with a one-line display text; `what()` is all that reaches the user.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

// One parsed value. Positions are byte offsets into the text: `start` is the first byte
// of the value, `end` the byte after it.
struct Value {
    Kind kind = Kind::Null;
    std::size_t start = 0;
    std::size_t end = 0;
    bool boolean = false;
    std::uint64_t unsignedValue = 0;
    std::int64_t signedValue = 0;
    double floatValue = 0;
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;
};

struct Member {
    std::string key;
    std::size_t keyEnd = 0; // after the key's closing quote
    std::size_t colon = 0; // where the colon stands (white space after the key skipped)
    Value value;
};

// A reading error; `position` is a byte offset, or none for errors that carry no place.
struct ReadError {
    std::string message;
    std::optional<std::size_t> position;
};

class Document {
public:
    explicit Document(std::string text) : text_(std::move(text)) { }
    // Parses exactly one value with optional surrounding white space.
    void parse();
    // Anything but white space after the value is an error, found after mapping it.
    void checkEnd() const;
    const Value& root() const { return root_; }
    const std::string& text() const { return text_; }
    // The message with " at line L column C" appended as the reader reports it.
    std::string describe(const ReadError& error) const;

private:
    std::string text_;
    Value root_;
    std::size_t valueEnd_ = 0;
};

// Thrown while parsing or mapping; converted to a Failure by `read`.
struct ReadException {
    ReadError error;
};

[[noreturn]] void fail(std::string message, std::optional<std::size_t> position);

// "invalid type: <found>, expected <expected>" at the place the reader would stop.
[[noreturn]] void invalidType(const Value& value, std::string_view expected);
[[noreturn]] void invalidValue(const Value& value, std::string_view expected);
std::string describeFound(const Value& value);
std::size_t typeErrorPosition(const Value& value);

// Accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string acceptedList(const std::vector<std::string_view>& names);

// Scalars.
std::string readString(const Value& value);
bool readBool(const Value& value);
std::uint64_t readUnsigned(const Value& value, std::uint64_t max, std::string_view typeName);
std::int64_t readSigned(const Value& value, std::string_view typeName);
double readFloat(const Value& value);
std::set<std::string> readStringSet(const Value& value);
std::vector<std::string> readStringList(const Value& value);
const std::vector<Value>& readArray(const Value& value);
const std::vector<Member>& readObject(const Value& value);
bool isNull(const Value& value);

// An enumeration value without data: a string, or {"name": null}.
std::size_t readVariant(const Value& value, const std::vector<std::string_view>& names);

// A typed record: its name as reader messages call it and its fields in order.
struct RecordShape {
    std::string_view name;
    std::vector<std::string_view> fields;
    std::vector<bool> required; // missing in object form is an error
    std::size_t arrayMinimum = 0; // values the array form must hold
    bool skipUnknown = false;
};

// Walks an object or array form, calling `field(index, value)` for every value present,
// in text order; reports unknown, duplicate and missing keys and array length problems
// where the reader would meet them.
struct RecordWalk {
    const Value& value;
    const RecordShape& shape;
    std::vector<bool> seen;
    std::size_t next = 0;
    // Returns the next present field as (index, value), or false when done.
    bool advance(std::size_t& index, const Value*& field);
    void finish();
};

template <class Field>
void readRecord(const Value& value, const RecordShape& shape, Field&& field) {
    RecordWalk walk{value, shape, std::vector<bool>(shape.fields.size(), false)};
    std::size_t index = 0;
    const Value* present = nullptr;
    while (walk.advance(index, present)) {
        field(index, *present);
    }
    walk.finish();
}

// Parses `text` and maps it with `map`, turning reader exceptions into a Failure whose
// text carries the position.
template <class T, class Map>
T read(std::string text, Map&& map) {
    Document document(std::move(text));
    try {
        document.parse();
        T result = map(document.root());
        document.checkEnd();
        return result;
    } catch (const ReadException& e) {
        throw Failure(document.describe(e.error));
    }
}

// --- Writing ---------------------------------------------------------------------------

struct Int128 {
    __int128 value;
};

class Out;
using OutObject = std::vector<std::pair<std::string, Out>>;
using OutArray = std::vector<Out>;

// A value to write; objects keep the order in which members were added.
class Out {
public:
    Out() : v_(nullptr) { }
    Out(std::nullptr_t) : v_(nullptr) { }
    Out(bool b) : v_(b) { }
    Out(int i) : v_(static_cast<std::int64_t>(i)) { }
    Out(std::int64_t i) : v_(i) { }
    Out(std::uint64_t u) : v_(u) { }
    Out(std::uint32_t u) : v_(static_cast<std::uint64_t>(u)) { }
    Out(std::uint16_t u) : v_(static_cast<std::uint64_t>(u)) { }
    Out(Int128 i) : v_(i) { }
    Out(double d) : v_(d) { }
    Out(const char* s) : v_(std::string(s)) { }
    Out(std::string s) : v_(std::move(s)) { }
    Out(std::string_view s) : v_(std::string(s)) { }
    Out(OutArray a) : v_(std::make_shared<OutArray>(std::move(a))) { }
    Out(OutObject o) : v_(std::make_shared<OutObject>(std::move(o))) { }

    template <class T>
    static Out optional(const std::optional<T>& value) {
        if (!value) {
            return Out();
        }
        return Out(*value);
    }
    static Out strings(const std::set<std::string>& values);
    static Out strings(const std::vector<std::string>& values);

    std::string compact() const;
    std::string pretty() const;

private:
    void write(std::string& out, int indent) const;
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, Int128, double, std::string,
                 std::shared_ptr<OutArray>, std::shared_ptr<OutObject>>
        v_;
};

// The shortest decimal form that reads back to the same value.
std::string formatFloat(double value);
void writeString(std::string& out, std::string_view text);
bool validUtf8(std::string_view text);

} // namespace json
} // namespace obrisk::perfprobe
