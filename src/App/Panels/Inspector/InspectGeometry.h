#pragma once

// Geometry of the inspector's drawing over the device picture: an element's rectangle in view
// points, the gaps to measure between a pinned and a pointed-at element, the sizes and lengths
// shown in the device picture's own units (percent of the screen before a picture is known), the
// frame text that copying puts on the pasteboard, and where a callout sits beside an element.
// Pure; any thread. Numbers shown are rounded halves away from zero.
//
//   ShellRect r = InspectGeometry::rect(node.frame, pictureRect);
//   for (const InspectGeometry::Gap& gap : InspectGeometry::gaps(pinned.frame, hovered.frame)) ...
//   InspectGeometry::sizeText(node.frame, {1170, 2532});      // "585 × 633"
//   InspectGeometry::frameJSON(node.frame);                   // {"x":0.1,"y":0.25,"width":0.5,"height":1}
//
// Light header.

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Devices/Contract/ShellGeometry.h"

#include <string>
#include <vector>

namespace obrisk {

namespace InspectGeometry {

struct Gap {
    enum class Axis { horizontal, vertical };
    Axis axis = Axis::horizontal;
    UnitPoint from; // the smaller end along the axis
    UnitPoint to;
    bool operator==(const Gap&) const = default;
};

inline constexpr double epsilon = 0.000001;

// Edges rounded to whole points; at least 1 point wide and high.
ShellRect rect(const UnitRect& frame, const ShellRect& screen);
// Up to four edge gaps when the frames overlap, else up to two gaps between them, horizontal first.
std::vector<Gap> gaps(const UnitRect& first, const UnitRect& second);
std::string sizeText(const UnitRect& frame, const ShellSize& picture);
std::string lengthText(const Gap& gap, const ShellSize& picture);
std::string frameJSON(const UnitRect& frame);

// Where a callout of `size` goes beside the element rectangle, kept inside the picture rectangle:
// the size label prefers above, the action callout below.
enum class Callout { label, actions };
ShellRect callout(Callout kind, const ShellRect& element, const ShellRect& screen, const ShellSize& size);
// The action callout `actions` of an element kept off that element's size label: with no room
// above an element both would sit below it (at the bottom, both above it), one over the other. It
// then goes on past the label, away from the element, when that fits the picture.
ShellRect clearOfLabel(const ShellRect& actions, const ShellRect& label, const ShellRect& element,
                       const ShellRect& screen);

} // namespace InspectGeometry

} // namespace obrisk
