#pragma once

// The rounded-corner value still to be put back on a device, and the readers of the two shell
// outputs the corner care looks at: "settings list secure" (the value of sysui_rounded_size) and
// "dumpsys display" (the corner radii of logical display 0, as a fraction of its shortest side).
//
//   std::optional<CornerOriginal> now = CornerSetting::read(settingsList);   // none: not a list
//   std::optional<double> fraction = CornerSetting::radiusFraction(dump);    // at most 0.5
//
// Everything here is pure text work. The display dump is scanned by hand rather than with
// std::regex, whose engine recurses per character and can exhaust the stack on a long dump.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// What the setting held: a text, or no value at all (put back by deleting it).
struct CornerOriginal {
    std::optional<std::string> value; // none: absent

    static CornerOriginal absent() { return {}; }
    static CornerOriginal text(std::string value) { return {std::move(value)}; }
    bool isAbsent() const noexcept { return !value.has_value(); }

    friend bool operator==(const CornerOriginal&, const CornerOriginal&) = default;

    // {"value": {"_0": text}} or {"absent": {}}.
    JSONValue toJSON() const;
    // Refuses, with JSONDecodeError "Invalid number of keys found, expected one.", an object with
    // neither or both of the two members; other members are ignored.
    static CornerOriginal fromJSON(const JSONValue& json);
};

struct CornerSetting {
    static constexpr std::string_view key = "sysui_rounded_size";

    std::optional<CornerOriginal> original;
    bool recoveryPending = false;

    // The value of sysui_rounded_size in a "settings list" output: absent when no line names it,
    // none when the text is empty or any line lacks "=" (it is no settings list).
    static std::optional<CornerOriginal> read(std::string_view settingsList);
    // The display information of logical display 0 ("DisplayInfo{...}"), or none.
    static std::optional<std::string> currentDisplay(std::string_view dump);
    // The radius of every RoundedCorner{...} in display 0's information.
    static std::vector<std::int64_t> radii(std::string_view dump);
    // The largest radius over the smallest positive "real"/"app" size, at most 0.5; none when the
    // dump shows no display 0, no positive radius or no size.
    static std::optional<double> radiusFraction(std::string_view dump);

    // The text's lines, split at every newline character (LF, VT, FF, CR, CR LF, U+0085, U+2028,
    // U+2029); empty lines kept or dropped.
    static std::vector<std::string_view> lines(std::string_view text, bool keepEmpty);
    // Trims spaces and tabs (not newlines) from both ends.
    static std::string_view trimSpaces(std::string_view line);
};

} // namespace obrisk
