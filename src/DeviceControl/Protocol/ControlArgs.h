#pragma once

// The arguments of one control call (the JSON-RPC "params" object) and one typed reader per kind
// of argument. Each reader returns a value of the expected type or throws ControlInvalid
// (invalidParams) with a fixed sentence naming the argument; those sentences go to agents as they
// are. Absent and null are the same to every reader; a wrong type always throws.
//
//   ControlArgs args(params);                         // "Arguments must be an object." unless
//   object/absent/null auto device = args.string("deviceId");            // non-empty string, required auto
//   limit = args.integer("limit", 50, 1, 500);   // default when absent, range-checked otherwise auto x =
//   args.number("x", 0, 1);                  // required auto key = args.choice<ControlKey>("key");        //
//   any named choice (ControlChoice.h) auto target = args.target();                      // a selector or an
//   x/y point
//
// `holdsActionGate` and `strictTargets` travel with the arguments to the session; the flow runner
// sets both for every step of a saved flow. Readers built from params, and nested readers, have both
// false.

#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

// Where an acting tool acts: a point on the screen, or the element a selector finds.
struct ControlTarget {
    std::variant<UnitPoint, ControlSelector> value;

    static ControlTarget point(UnitPoint point) { return {point}; }
    static ControlTarget selector(ControlSelector selector) { return {std::move(selector)}; }

    const UnitPoint* asPoint() const noexcept { return std::get_if<UnitPoint>(&value); }
    const ControlSelector* asSelector() const noexcept { return std::get_if<ControlSelector>(&value); }

    bool operator==(const ControlTarget&) const = default;
};

// Options for launching an app.
struct ControlLaunchOptions {
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    std::optional<std::string> language{};
    std::optional<std::string> locale{};

    bool operator==(const ControlLaunchOptions&) const = default;
};

class ControlArgs {
public:
    ControlArgs() = default;
    // An object becomes the values; absent or null gives none; anything else throws.
    explicit ControlArgs(std::optional<JSONValue> params);
    explicit ControlArgs(JSONObject values) : values_(std::move(values)) { }

    const JSONObject& values() const noexcept { return values_; }
    // The member, or nullptr when it is absent or null.
    const JSONValue* given(std::string_view name) const noexcept;

    bool holdsActionGate = false;
    bool strictTargets = false;

    // A string of at least one character.
    std::string string(std::string_view name) const;
    // Any string, the empty one included; nothing when absent.
    std::optional<std::string> optionalString(std::string_view name) const;
    // An array of strings; empty when absent.
    std::vector<std::string> strings(std::string_view name) const;
    bool boolean(std::string_view name, bool fallback) const;
    // A whole number from lo to hi (whole doubles count); `fallback` when absent, unchecked.
    std::int64_t integer(std::string_view name, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi) const;
    std::optional<std::int64_t> optionalInteger(std::string_view name, std::int64_t lo,
                                                std::int64_t hi) const;
    // Any number from lo to hi; required.
    double number(std::string_view name, double lo, double hi) const;
    // A non-empty string beginning with "/".
    std::filesystem::path path(std::string_view name) const;
    // A nested object as arguments of its own (both flags false); nothing when absent.
    std::optional<ControlArgs> object(std::string_view name) const;
    // An object with at least one of ref, id, text, role and nativeClass; nothing when absent.
    std::optional<ControlSelector> selector(std::string_view name) const;
    // "selector", or "x" and "y" from 0 to 1; exactly one of the two.
    ControlTarget target() const;
    // "environment", "arguments", "language" and "locale", read in that order.
    ControlLaunchOptions launchOptions() const;

    // A non-empty string that is the raw value of one of E's cases.
    template <ControlChoiceType E>
    E choice(std::string_view name) const {
        std::string raw = string(name);
        auto value = choiceFromRaw<E>(raw);
        if (!value) {
            throw notAValid(raw, name);
        }
        return *value;
    }

    template <ControlChoiceType E>
    std::optional<E> optionalChoice(std::string_view name) const {
        if (!given(name)) {
            return std::nullopt;
        }
        return choice<E>(name);
    }

private:
    static ControlInvalid notAValid(std::string_view value, std::string_view name);

    JSONObject values_;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlTarget> {
    std::size_t operator()(const obrisk::ControlTarget& target) const noexcept;
};
