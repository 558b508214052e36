#pragma once

// One simulator element as plain data, and element trees made from lists of them.
//
// The worker reads a simulator screen into a flat list of readings (element 0 first, children named
// by their index in the same list), sends the list over its line, and the app turns it into a
// ControlNode tree with frames as fractions of the screen:
//
//   std::vector<SimAX::Reading> readings = reply.readings;
//   std::optional<ControlNode> root = SimAX::tree(readings, 390, 844);   // screen size in points
//
// Pure value logic: no input or output, no threads.

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Platform/Simulator/SimAccessibilityService.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class SimAXJSONReader;

namespace SimAX {

// One element as the accessibility service reported it. A blank reading (the defaults) stands for
// an element whose attributes never arrived.
struct Reading {
    SimAXRect frame{}; // screen points
    std::optional<std::string> label{};
    std::optional<std::string> value{};
    std::optional<std::string> identifier{};
    std::optional<std::string> className{};
    bool enabled = true;
    bool focused = false;
    std::int64_t automation = 0; // the UI-automation element type number
    std::uint64_t traits = 0; // accessibility trait bits
    std::vector<std::int64_t> children{};

    // The object form: "frame" as [[x, y], [width, height]], strings only when present.
    void write(std::string& out) const;
    // Needs frame, enabled, focused, automation, traits and children; absent or null strings are
    // absent; other members are ignored. Throws JSONDecodeError.
    static Reading read(SimAXJSONReader& in);

    bool operator==(const Reading&) const = default;
};

// The attributes asked of every element in one request: children, class name, frame, identifier,
// enabled, focused, has-second-children, label, description, value, element type and traits.
inline constexpr std::array<std::int64_t, 12> batchNumbers{8, 7, 21, 25, 27, 28, 29, 33, 42, 53, 61, 77};
// The same list as the service takes it: number objects, built once.
const SimAXList& batch();

// The text of a raw attribute value: a non-empty string, a number's decimal text, an attributed
// string's non-empty characters; absent for anything else.
std::optional<std::string> text(const SimAXValue* value);
// The same text, moved out of `value` when it is held as text.
std::optional<std::string> takeText(SimAXValue* value);
// A number's decimal text as the platform writes it ("1" for true).
std::string numberText(const SimAXNumber& number);

std::string role(std::int64_t automation, std::uint64_t traits);

// The value stored under attribute `number`, or null.
const SimAXValue* attributeValue(const SimAXDictionary& values, std::int64_t number);
SimAXValue* attributeValue(SimAXDictionary& values, std::int64_t number);

// The tree rooted at reading 0, frames divided by the screen size (no clamping); absent for an empty
// list or a screen size that is not positive. Elements deeper than 199 levels, an element listed
// under itself, and child indices outside the list are left out; an element listed under two parents
// appears under both.
std::optional<ControlNode> tree(const std::vector<Reading>& readings, double screenWidth,
                                double screenHeight);
// The same tree from readings it may take apart: their texts are moved into the tree rather than
// copied, and `readings` is left with texts missing.
std::optional<ControlNode> tree(std::vector<Reading>&& readings, double screenWidth, double screenHeight);

// Bits of the trait mask the mapping reads.
inline constexpr std::uint64_t traitButton = 0x1;
inline constexpr std::uint64_t traitLink = 0x2;
inline constexpr std::uint64_t traitImage = 0x4;
inline constexpr std::uint64_t traitStaticText = 0x40;
inline constexpr std::uint64_t traitNotEnabled = 0x100;
inline constexpr std::uint64_t traitSearchField = 0x400;
inline constexpr std::uint64_t traitAdjustable = 0x1000;

} // namespace SimAX

// Frame as [[x, y], [width, height]] (the worker line's rectangle form).
void writeSimAXRect(std::string& out, const SimAXRect& rect);
SimAXRect readSimAXRect(SimAXJSONReader& in);

} // namespace obrisk
