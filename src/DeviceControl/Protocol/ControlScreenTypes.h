#pragma once

// What is on a device's screen and where: points, rectangles, element-tree nodes and selectors.
// Positions and sizes are fractions of the screen from its top-left corner, so one value names the
// same place on screens of any size. The types neither check nor clamp: a value outside 0 to 1 is
// stored, compared and written unchanged; the argument readers refuse points off the screen.
//
//   UnitPoint{0.5, 0.5}.json()          compact reply form, coordinates rounded to four decimals
//   UnitRect{x, y, width, height}.center()
//   ControlNode{.ref = "e1", .role = "button", .frame = {...}, .children = {...}}
//   ControlSelector{.text = "OK"}
//   X::toJSON() / X::fromJSON(json)     the object forms named after the fields (JSONCoding.h)
//
// Selector matching, a selector's summary and the compact forms of rectangles and nodes belong to
// the screen model, which defines those members.

#include "Runtime/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct ControlNodeIdentity;
struct ControlNodeSignature;

// x × 10000 rounded to the nearest integer, halves away from zero, divided by 10000.
double roundedToFourDecimals(double value) noexcept;

struct UnitPoint {
    double x = 0;
    double y = 0;

    // {"x": ..., "y": ...}, each rounded to four decimals.
    JSONValue json() const;

    JSONValue toJSON() const;
    static UnitPoint fromJSON(const JSONValue& value);

    bool operator==(const UnitPoint&) const = default;
};

struct UnitRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    UnitPoint center() const noexcept { return {x + width * 0.5, y + height * 0.5}; }

    // Compact reply form (screen model).
    JSONValue json() const;

    JSONValue toJSON() const;
    static UnitRect fromJSON(const JSONValue& value);

    bool operator==(const UnitRect&) const = default;
};

struct ControlNode {
    std::string ref{}; // valid within one reading of the tree
    std::string role{};
    std::optional<std::string> label{};
    std::optional<std::string> value{};
    std::optional<std::string> id{};
    std::optional<std::string> nativeClass{};
    UnitRect frame{};
    bool enabled = true;
    bool focused = false;
    bool interactive = false;
    std::vector<ControlNode> children{};

    // Screen model: compact reply form, on-screen test, and the values that follow an element
    // from one tree to the next.
    JSONValue json(bool withChildren) const;
    bool isOnScreen() const;
    ControlNodeIdentity identity() const;
    ControlNodeSignature signature() const;

    JSONValue toJSON() const;
    static ControlNode fromJSON(const JSONValue& value);

    bool operator==(const ControlNode&) const = default;
};

struct ControlSelector {
    std::optional<std::string> ref{};
    std::optional<std::string> id{};
    std::optional<std::string> text{}; // contained in the label or value, ignoring case
    std::optional<std::string> role{};
    std::optional<std::string> nativeClass{};
    std::optional<std::int64_t> index{}; // which of several matches is meant

    // Screen model.
    bool matches(const ControlNode& node) const;
    bool isEmpty() const;
    std::string summary() const;

    JSONValue toJSON() const;
    static ControlSelector fromJSON(const JSONValue& value);

    bool operator==(const ControlSelector&) const = default;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::UnitPoint> {
    std::size_t operator()(const obrisk::UnitPoint& point) const noexcept;
};
template <>
struct std::hash<obrisk::UnitRect> {
    std::size_t operator()(const obrisk::UnitRect& rect) const noexcept;
};
template <>
struct std::hash<obrisk::ControlNode> {
    std::size_t operator()(const obrisk::ControlNode& node) const noexcept;
};
template <>
struct std::hash<obrisk::ControlSelector> {
    std::size_t operator()(const obrisk::ControlSelector& selector) const noexcept;
};
