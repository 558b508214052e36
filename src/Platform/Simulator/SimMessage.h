#pragma once

// The typed dictionaries that travel over a simulator's message connection (the direct input
// route): text, truth values, unsigned 64-bit integers, 64-bit floating numbers and nested
// dictionaries, keys kept in the order they were written.
//
//   SimMessage point;
//   point.set("x", 0.5).set("y", 0.25);
//   SimMessage message;
//   message.set("messageType", "IndigoDigitizerEvent").set("payload", std::move(point));
//   std::vector<std::uint8_t> wire = message.encode();
//   SimMessage back = SimMessage::decode(wire);   // throws SimMessageError on malformed bytes
//
// Light header: standard library only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk {

class SimMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimMessage {
public:
    // A nested dictionary is held by pointer so that the value type stays small.
    using Value = std::variant<std::string, bool, std::uint64_t, double, std::shared_ptr<const SimMessage>>;

    SimMessage() = default;

    // Sets `key`, replacing an earlier value of the same key in place (its position is kept).
    SimMessage& set(std::string_view key, std::string value);
    SimMessage& set(std::string_view key, const char* value) { return set(key, std::string(value)); }
    SimMessage& set(std::string_view key, bool value);
    SimMessage& set(std::string_view key, std::uint64_t value);
    SimMessage& set(std::string_view key, double value);
    SimMessage& set(std::string_view key, SimMessage value);

    const std::vector<std::pair<std::string, Value>>& entries() const noexcept { return entries_; }
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    const Value* find(std::string_view key) const noexcept;

    std::optional<std::string> text(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::uint64_t> unsignedInteger(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    const SimMessage* dictionary(std::string_view key) const;

    // Compact binary form: a tag byte per value, lengths as 32-bit little-endian words.
    std::vector<std::uint8_t> encode() const;
    void encode(std::vector<std::uint8_t>& out) const;
    // Refuses truncated or trailing bytes, unknown tags and nesting deeper than 16 levels.
    static SimMessage decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const SimMessage& a, const SimMessage& b);

private:
    SimMessage& put(std::string_view key, Value value);

    std::vector<std::pair<std::string, Value>> entries_;
};

} // namespace obrisk
