#pragma once

// The rail above the right column: one button per eligible group in catalogue order that toggles
// its card (an open card closes, a closed or minimized one opens), and, when the groups do not fit
// the column's width, a "More panes" button whose menu holds the rest.
//
// Main thread only.

#include "App/Panes/PaneStore.h"

#include <QWidget>

#include <vector>

class QMenu;

namespace obrisk {

class ToolButton;

class PaneRailView : public QWidget {
public:
    PaneRailView(PaneStore& store, QWidget* parent);

    void refresh();
    const std::vector<PaneGroup>& shownGroups() const { return shown_; }
    const std::vector<PaneGroup>& hiddenGroups() const { return hidden_; }
    // The menu of the groups that do not fit, as it reads now.
    QMenu* overflowMenu();
    ToolButton* button(PaneGroup group) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaneStore& store_;
    std::vector<PaneGroup> shown_;
    std::vector<PaneGroup> hidden_;
    std::vector<ToolButton*> buttons_;
    ToolButton* overflow_ = nullptr;
    QMenu* menu_ = nullptr;
};

} // namespace obrisk
