#pragma once

// The rules of the full-window layout: the stage window as three columns (the device list, the
// shown device with its bars, and the tool column that holds the tool panels instead of cards
// floating round the device), the tool column's list of groups and the header of a group's pane.
//
//   double width = FullWindowLayout::toolColumnWidth(panes.columnWidth(PaneSide::right));
//   std::vector<ToolRow> rows = FullToolColumn::rows(panes, summaries);
//   FullToolPane::WidthButton button = FullToolPane::widthButton(group, stored);
//
// Light header.

#include "App/Kit/Look/StageMotion.h"
#include "App/Panes/PaneStore.h"
#include "App/Panes/PaneSummary.h"
#include "Devices/Contract/ShellGeometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

namespace FullWindowLayout {

inline constexpr double deviceListWidth = 250;
inline constexpr double titleBarSpace = 30; // above the device list and the tool column
inline constexpr double toolbarTopSpace = 2;
inline constexpr double toolbarRow = 44;
inline constexpr double stageMargin = 16; // left and right of the stage
inline constexpr double actionBarSlot = 52; // kept while empty
inline constexpr double footerRow = 36;
inline constexpr double fixedCentreRows = toolbarTopSpace + toolbarRow + actionBarSlot + footerRow; // 134
inline constexpr double narrowestToolColumn = 320;

// The tool column's width: the stored width of the right column (290 when none is stored), never
// below 320.
double toolColumnWidth(std::optional<double> storedRight);

// Where the stage sits in the centre column (the column's stage row, without its side margins).
// Fitting, the stage fills the row; otherwise the device is drawn with `longEdge` as its long edge
// (bezel included), centred in the row and shrunk, keeping its shape, to what the row holds.
ShellRect stageFrame(ShellRect row, bool fits, double longEdge, std::optional<ShellSize> picture);
// The long edge (bezel included) of the device drawn as large as the row holds, keeping its shape:
// the size a filled row draws; 0 when the row has no room.
double fittedLongEdge(ShellRect row, std::optional<ShellSize> picture);

} // namespace FullWindowLayout

// One row of the tool column's list.
struct ToolRow {
    PaneGroup group = PaneGroup::agents;
    std::string title;
    std::string symbol;
    std::optional<std::string> detail;
    bool enabled = true;
    double opacity = 1;
    std::string tooltip;
    std::optional<double> dotOpacity; // the open-card dot: 1 open, 0.4 minimized, none without a card
    bool operator==(const ToolRow&) const = default;
};

namespace FullToolColumn {

std::string_view title(PaneGroup group);
std::string_view symbol(PaneGroup group);
// A row for every group with an offered panel, in group order. A row's detail is its group's summary
// (the compact card's line) while the group can be used and has one; otherwise the titles of its
// offered tabs when there are at least two.
std::vector<ToolRow> rows(const PaneStore& panes, const PaneSummary::Source& summaries = {});
// Whether the column shows the active group's pane rather than the list.
inline bool showsPane(const std::optional<PaneGroup>& active, bool showsList) {
    return active.has_value() && !showsList;
}
// A click on an enabled row: the group's card opens (or comes back) and becomes the active one.
void open(PaneStore& panes, PaneGroup group);

} // namespace FullToolColumn

// The switch between the tool list and a group's pane (or from one group's pane to another's): the
// pane comes in from and goes out towards the trailing edge, the list from and towards the leading
// edge, each fading as it moves; with reduced motion both only fade. Its progress runs from 0 to 1
// on the gentle spring (response 0.38 s, damping fraction 0.84), or linearly over 0.12 s with
// reduced motion.
namespace ToolColumnTransition {

inline constexpr Spring spring = StageMotion::gentle;

// One layer: how far it is moved along the column (negative: towards the leading edge) and its
// opacity.
struct Layer {
    double offset = 0;
    double opacity = 1;
    bool operator==(const Layer&) const = default;
};

struct Frame {
    Layer leaving;
    Layer entering;
    bool operator==(const Frame&) const = default;
};

// The layers of a column `width` points wide at `progress`.
Frame at(double progress, bool leavingIsPane, bool enteringIsPane, bool reducedMotion, double width);
// The progress `elapsed` seconds after the switch; exactly 1 once it has come to rest.
double progress(double elapsed, bool reducedMotion);
bool finished(double elapsed, bool reducedMotion);

} // namespace ToolColumnTransition

namespace FullToolPane {

inline constexpr double narrowFrom = 479; // a stored width from here on reads as wide
inline constexpr double narrowed = 290;
inline constexpr double widened = 480;

struct WidthButton {
    std::string title;
    std::string symbol;
    double next = widened; // the width a click stores
    bool operator==(const WidthButton&) const = default;
};

WidthButton widthButton(PaneGroup group, std::optional<double> storedRight);
// Debug and Network follow the shown member of a device pair and offer its switch.
bool showsPairSwitch(PaneGroup group);

} // namespace FullToolPane

} // namespace obrisk
