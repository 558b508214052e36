#pragma once

// Which cards stand beside the device picture: per card its column, whether it shows only its
// header (collapsed) or sits on the rail (minimized), and a use counter that says which card was
// used most recently. A plain value with its edits and its JSON form; card ids are opaque strings
// (the pane store uses the group's raw value). Ids are unique: the first entry of an id wins.
//
//   PaneLayout layout;
//   layout.open("debug");                       // bottom of the right column, most recent
//   layout.move("debug", 0, PaneSide::left);    // top of the left column
//   layout.fit(PaneSide::left, 400, {{"debug", 300}});
//   PaneLayout back = PaneLayout::decode(layout.encoded(), {"debug"});
//
// Light header: standard library only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class PaneSide : std::uint8_t { left, right };

std::string_view rawValue(PaneSide side);

// How much wider than the narrowest card each column is; the stage widens the window by it.
struct PaneSideExtra {
    double left = 0;
    double right = 0;
    bool operator==(const PaneSideExtra&) const = default;
};

struct PaneLayoutEntry {
    std::string id;
    PaneSide side = PaneSide::right;
    bool collapsed = false;
    bool minimized = false;
    std::int64_t lastTouched = 0;
    bool operator==(const PaneLayoutEntry&) const = default;
};

class PaneLayout {
public:
    using Side = PaneSide;
    using Entry = PaneLayoutEntry;

    // A collapsed card is its header; cards of a column stand this far apart.
    static constexpr double headerHeight = 36;
    static constexpr double gap = 8;

    PaneLayout() = default;
    explicit PaneLayout(std::vector<Entry> entries); // later duplicates of an id are dropped

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    const Entry* find(std::string_view id) const;
    // Present and not minimized.
    bool isOpen(std::string_view id) const;

    // Shows the card expanded where it was, or appends it at the bottom of the right column; touches it.
    void open(std::string_view id);
    void close(std::string_view id);
    // Makes the card the most recently used; renumbers the counters first when they reach the top.
    void touch(std::string_view id);
    void minimize(std::string_view id);
    // Sets the collapsed flag of a present card and touches it; an absent card stays absent.
    void setCollapsed(std::string_view id, bool collapsed);
    // `index` counts the other cards of the target column; at or past their number: the bottom.
    void move(std::string_view id, int index, std::optional<Side> side);
    // Collapses the least recently used cards of the column until its cards fit `availableHeight`.
    void fit(Side side, double availableHeight, const std::map<std::string, double>& expandedHeights);

    std::string encoded() const;
    // Never fails: undecodable text is an empty layout, bad entries are dropped one by one, and only
    // entries whose id is in `knownIDs` stay.
    static PaneLayout decode(std::string_view text, const std::set<std::string, std::less<>>& knownIDs);

    bool operator==(const PaneLayout&) const = default;

private:
    Entry* entry(std::string_view id);

    std::vector<Entry> entries_;
};

} // namespace obrisk
