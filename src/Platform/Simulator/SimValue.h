#pragma once

// Values that cross the simulator runtime seam: what a device method gives back, and what the
// testbed's wire carries.
//
//   SimValue v = device.lookup("PurpleWorkspacePort").result;
//   if (auto n = v.asInteger()) { ... }         // integers and whole-number reads alike
//   auto devices = v.asList();                   // const SimValue::List*, nullptr for another case
//   auto uuid = v.asUUID();                      // const SimUUID*
//
// A value is one of: nothing, a truth value, a signed integer, a floating number, text, a UUID, a
// byte block, a list or a dictionary (keys in the order the platform gave them). Light header: standard
// library only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk {

// A 128-bit identifier; its canonical text is upper-case and hyphenated (8-4-4-4-12).
struct SimUUID {
    std::array<std::uint8_t, 16> bytes{};

    // Upper-case hyphenated text, as the simulator runtime prints device identifiers.
    std::string text() const;
    // Lower-case hyphenated text.
    std::string lowerText() const;
    // Reads 8-4-4-4-12 hexadecimal text in either case; nothing for anything else.
    static std::optional<SimUUID> parse(std::string_view text);
    // A random (version 4) identifier.
    static SimUUID random();

    friend bool operator==(const SimUUID&, const SimUUID&) = default;
};

class SimValue {
public:
    using List = std::vector<SimValue>;
    using Dictionary = std::vector<std::pair<std::string, SimValue>>;
    using Bytes = std::vector<std::uint8_t>;

    enum class Kind { none, boolean, integer, real, text, uuid, bytes, list, dictionary };

    SimValue() = default;
    SimValue(std::nullptr_t) { }
    SimValue(bool value) : value_(value) { }
    SimValue(int value) : value_(std::int64_t{value}) { }
    SimValue(std::int64_t value) : value_(value) { }
    SimValue(std::uint32_t value) : value_(std::int64_t{value}) { }
    SimValue(double value) : value_(value) { }
    SimValue(const char* value) : value_(std::string(value)) { }
    SimValue(std::string value) : value_(std::move(value)) { }
    SimValue(SimUUID value) : value_(value) { }
    SimValue(Bytes value) : value_(std::move(value)) { }
    SimValue(List value) : value_(std::move(value)) { }
    SimValue(Dictionary value) : value_(std::move(value)) { }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isNone() const noexcept { return kind() == Kind::none; }

    std::optional<bool> asBool() const;
    // An integer, a truth value (0 or 1) or a floating value cut toward zero, as a number object's
    // integer value reads.
    std::optional<std::int64_t> asInteger() const;
    // Any number, as a double.
    std::optional<double> asNumber() const;
    // Pointers into the value: only on values that outlive the pointer (never on a temporary).
    const std::string* asText() const& noexcept { return std::get_if<std::string>(&value_); }
    const std::string* asText() const&& = delete;
    const SimUUID* asUUID() const& noexcept { return std::get_if<SimUUID>(&value_); }
    const SimUUID* asUUID() const&& = delete;
    const Bytes* asBytes() const& noexcept { return std::get_if<Bytes>(&value_); }
    const Bytes* asBytes() const&& = delete;
    const List* asList() const& noexcept { return std::get_if<List>(&value_); }
    const List* asList() const&& = delete;
    const Dictionary* asDictionary() const& noexcept { return std::get_if<Dictionary>(&value_); }
    const Dictionary* asDictionary() const&& = delete;

    // The value under `key` of a dictionary; nullptr for a missing key or another kind.
    const SimValue* find(std::string_view key) const& noexcept;
    const SimValue* find(std::string_view key) const&& = delete;

    // For a reader that takes what a value it owns holds, instead of copying it.
    SimValue* find(std::string_view key) & noexcept;
    std::string* asText() & noexcept { return std::get_if<std::string>(&value_); }
    List* asList() & noexcept { return std::get_if<List>(&value_); }
    Dictionary* asDictionary() & noexcept { return std::get_if<Dictionary>(&value_); }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, SimUUID, Bytes, List, Dictionary>
        value_;
};

// What a device method answers: its result and, when the platform refused with a reason,
// the localized description of the error it put in the error slot.
struct SimCallResult {
    SimValue result;
    std::optional<std::string> error;
};

} // namespace obrisk
