#pragma once

// A group's pane in the full window's tool column, made of the same views as a card's: the tab row
// (PaneTabBar) over the current tab's content (PaneGroupContent), which the column scrolls.
//
//   column->setGroupPanes(FullGroupPane::maker(store, makePanel));
//
// Main thread only.

#include "App/Panes/PaneStore.h"
#include "App/Panes/Views/PaneGroupContent.h"
#include "App/Shell/Views/FullWindowColumns.h"

namespace obrisk {

class PaneTabBar;

class FullGroupPane final : public ToolGroupPane {
public:
    FullGroupPane(PaneStore& store, PaneGroup group, PaneGroupContent::Content content, QWidget* column);

    static ToolColumnView::GroupPanes maker(PaneStore& store, PaneGroupContent::Content content);

    QWidget* tabRow() const override;
    int barHeight() const override;
    QWidget* content() const override { return content_; }
    QWidget* view() const override { return content_->panelView(); }
    void refresh() override;

private:
    PaneTabBar* tabs_;
    PaneGroupContent* content_;
};

} // namespace obrisk
