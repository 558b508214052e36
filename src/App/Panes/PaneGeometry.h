#pragma once

// Where the pane columns, their cards and the rail go, as plain arithmetic over the store's state:
// the column beside the device picture on each side, each card's height and top-left corner with
// the column's scroll applied, the heights that feed the store's fitting, the rail and which
// groups it moves into its overflow menu. All in the window content's coordinates (y downward).
//
//   ShellRect column = PaneColumnGeometry::columnRect(side, {slot, rowHeight, devicesHeight, shows}, x,
//   width); std::vector<PaneCardPlacement> cards = PaneStackGeometry::place(store, measured);
//   PaneStackGeometry::fit(store, measured);          // fits the columns, sets their scroll limits
//   auto [shown, hidden] = PaneRailSplit::split(groups, PaneRailGeometry::capacity(200), open);
//
// Main thread only (it reads the store). Light header.

#include "App/Panes/PaneStore.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

namespace PaneColumnGeometry {

inline constexpr double cardWidth = 290; // also the device list's width
inline constexpr double slotWidth = 306; // a card and 8 on either side
inline constexpr double gap = 8; // picture to column, card to card, below the device list
inline constexpr double topBand = 56; // kept free of cards at the top of the stage
inline constexpr double bottomBand = 92; // and at its bottom
inline constexpr double rightInset = 44; // the rail stands above the right column
inline constexpr double devicesShare = 0.45;
inline constexpr double devicesCap = 280;

double cardWidthOf(const PaneStore& store, PaneSide side);
double slotWidthOf(const PaneStore& store, PaneSide side);
// The column's left edge: 8 away from the device picture, or from the slot before it is laid out.
double columnX(PaneSide side, std::optional<ShellRect> phoneFrame, ShellRect slot, double cardWidth);

struct ColumnInputs {
    ShellRect slot; // the side's own rectangle in the stage row
    double rowHeight = 0; // the height the stage row gives the side
    double devicesHeight = 0; // the device list's laid-out height (left side)
    bool showsDevices = false;
};
double usableHeight(double rowHeight);
ShellRect columnRect(PaneSide side, const ColumnInputs& in, double columnX, double cardWidth);
// The device list may take all usable height, or at most min(45 %, 280) while the left column has cards.
double devicesMaxHeight(double usable, bool leftHasCards);

} // namespace PaneColumnGeometry

struct PaneCardPlacement {
    PaneLayoutEntry entry;
    PaneGroup group = PaneGroup::agents;
    double expandedHeight = 0; // header included
    ShellPoint origin; // scroll applied
    ShellRect viewport; // the column's frame (zero while it has none)
    bool visible = false; // open and eligible
    double height() const { return entry.collapsed ? PaneLayout::headerHeight : expandedHeight; }
};

namespace PaneStackGeometry {

inline constexpr double unmeasuredHeight = 260;
inline constexpr double otherCardRoom = 44; // a header and a gap for each other card of the column

// min(max(column − 44 per other card, 36), content + 36, or 260 before the content reported).
double expandedHeight(double viewportHeight, std::size_t cardsInColumn, std::optional<double> measured);
// Every hosted card with its height and place, in drawing order (hosted cards of unknown ids skipped).
std::vector<PaneCardPlacement> place(const PaneStore& store, const std::map<std::string, double>& measured);
double totalHeight(const PaneStore& store, PaneSide side, const std::map<std::string, double>& measured);
// Asks the store to fit each framed column whose cards all reported their heights, and sets every
// framed column's scroll limit.
void fit(PaneStore& store, const std::map<std::string, double>& measured);
// Where a card takes clicks: its rectangle (displaced while dragged), cut to its column unless dragged.
std::optional<ShellRect> clickRect(const PaneCardPlacement& card, double cardWidth, bool dragged,
                                   ShellSize translation);

} // namespace PaneStackGeometry

namespace PaneRailGeometry {

inline constexpr double height = 36;
inline constexpr double padding = 4;
inline constexpr double slot = 28;

// Above the right column, 8 over it; none while that column has no frame of positive width.
std::optional<ShellRect> rect(const PaneStore& store);
int capacity(double railWidth);

} // namespace PaneRailGeometry

namespace PaneRailSplit {

struct Result {
    std::vector<PaneGroup> shown;
    std::vector<PaneGroup> hidden;
    bool operator==(const Result&) const = default;
};
// When the groups do not fit, closed ones go to the overflow menu before open ones, studio, build,
// apps, device, agents, network, debug in that order; the last slot becomes the overflow button.
Result split(const std::vector<PaneGroup>& panels, int capacity, const std::set<PaneGroup>& open);

} // namespace PaneRailSplit

namespace PaneCardGeometry {

inline constexpr double tabBarHeight = 38;
inline constexpr double wideWidth = 480;
inline constexpr double narrowFrom = 479;

double tabBar(const PaneStore& store, PaneGroup group); // 38 with two or more eligible tabs, else 0
double contentHeight(double expandedHeight, double tabBar);
struct WidthItem {
    std::string title;
    double width = 0;
    bool operator==(const WidthItem&) const = default;
};
// "Narrow Pane" (290) from a stored 479 up, else "Widen Pane" (480).
WidthItem widthItem(std::optional<double> stored);
// A resize drag: the width at its start plus the pointer's travel, away from the picture widening.
double resizedWidth(PaneSide side, double startWidth, double travel);

} // namespace PaneCardGeometry

} // namespace obrisk
