#pragma once

// The tab row of a group with two or more eligible tabs: one button per tab in tab order (symbol and
// short title) sharing a 26-point track, the current tab on a thumb that glides from the tab left to
// the tab chosen (under reduced motion it fades instead). A click selects the tab and counts as
// using the card, also on the tab already shown. A group with fewer than two eligible tabs has no
// row: it hides and takes no height.
//
//   auto* tabs = new PaneTabBar(store, PaneGroup::debug, card);
//   tabs->refresh();                 // after every change of the store
//   int room = tabs->barHeight();    // 38, or 0 without a row
//
// Main thread only.

#include "App/Panes/PaneStore.h"

#include <QWidget>

#include <vector>

namespace obrisk {

class PaneSegments;

class PaneTabBar : public QWidget {
public:
    static constexpr int rowHeight = 38;
    static constexpr int trackHeight = 26;
    static constexpr int trackInset = 14;

    PaneTabBar(PaneStore& store, PaneGroup group, QWidget* parent = nullptr);

    // Brings the buttons and the thumb to the store's tabs and current tab.
    void refresh();
    // 38 while the group shows a row, else 0.
    int barHeight() const;
    // The track (none while there is no row).
    PaneSegments* track() const { return track_; }
    const std::vector<ToolPanel>& tabs() const { return tabs_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    PaneStore& store_;
    PaneGroup group_;
    std::vector<ToolPanel> tabs_;
    PaneSegments* track_ = nullptr;
};

} // namespace obrisk
