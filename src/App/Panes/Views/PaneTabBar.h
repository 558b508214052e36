#pragma once

// The tab row of a group with two or more eligible tabs: one button per tab in tab order (symbol and
// short title) sharing a 26-point track, the current tab on a thumb that glides from the tab left to
// the tab chosen (under reduced motion it fades instead). A click selects the tab and counts as
// using the card, also on the tab already shown. A group with fewer than two eligible tabs has no
// row: it hides and takes no height.
//
// The row comes and goes with the group's tabs (the network group's web tab appears only while the
// device shows a page): it opens its 38 points on the settle spring while it fades in, and closes
// the same way while it fades out, its thumb gliding to the tab that stays. Under reduced motion
// the row only fades, linearly over 0.12 s: its room is there at once and goes once it has faded.
//
//   auto* tabs = new PaneTabBar(store, PaneGroup::debug, card);
//   tabs->onHeightChange = [this] { layoutPieces(); };   // at each step of a row coming or going
//   tabs->refresh();                 // after every change of the store
//   int room = tabs->barHeight();    // 38, or 0 without a row
//
// Main thread only.

#include "App/Panes/PaneStore.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace obrisk {

class MotionValue;
class PaneSegments;

class PaneTabBar : public QWidget {
public:
    static constexpr int rowHeight = 38;
    static constexpr int trackHeight = 26;
    static constexpr int trackInset = 14;

    PaneTabBar(PaneStore& store, PaneGroup group, QWidget* parent = nullptr);

    // Brings the buttons and the thumb to the store's tabs and current tab.
    void refresh();
    // The room the row takes now: 38 at rest with a row, 0 without, between while it comes or goes.
    int barHeight() const;
    // The track (none while there is no row); a row on its way out keeps its track until it has
    // faded, taking no clicks.
    PaneSegments* track() const { return track_; }
    const std::vector<ToolPanel>& tabs() const { return tabs_; }
    // How far the row has come in: 0 gone, 1 in place (its track's opacity).
    double rowShown() const;
    MotionValue& rowMotion() const { return *shown_; }

    // Told when barHeight() changes as the row moves (not during refresh(), after which the owner
    // lays out anyway).
    std::function<void()> onHeightChange;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(const std::vector<ToolPanel>& tabs);
    void reveal(bool row);
    void follow();
    void place();

    PaneStore& store_;
    PaneGroup group_;
    std::vector<ToolPanel> tabs_;
    std::vector<ToolPanel> rowTabs_; // the track's tabs, kept while a row that went fades out
    PaneSegments* track_ = nullptr;
    MotionValue* shown_ = nullptr;
    bool wanted_ = false; // the group has a row now
    bool reduced_ = false; // the row's last change came under reduced motion: it only fades
    bool refreshing_ = false;
    bool primed_ = false; // refreshed once: the tabs it shows from then on change with motion
    int height_ = 0; // barHeight() when last told
};

} // namespace obrisk
