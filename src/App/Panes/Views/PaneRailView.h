#pragma once

// The rail above the right column: one button per eligible group in catalogue order that toggles
// its card (an open card closes, a closed or minimized one opens), and, when the groups do not fit
// the column's width, a "More panes" button whose menu holds the rest. Under the pointer a button
// shows its name in a bubble below it, and the network button wears a green dot while its capture runs.
// The rail fades in as its column comes and out as it goes, and glides after the column when it
// moves (under reduced motion it stands at its new place at once).
//
// Main thread only.

#include "App/Panes/PaneStore.h"

#include <QWidget>

#include <vector>

class QMenu;

namespace obrisk {

namespace panerail_detail {
class Glide;
} // namespace panerail_detail

class ToolButton;
class WidgetMotion;

class PaneRailView : public QWidget {
public:
    PaneRailView(PaneStore& store, QWidget* parent);

    void refresh();
    // Whether the columns are on the stage; the rail then shows while the right column has a place.
    void setShown(bool shown);
    // Where the rail, and one of its buttons, are heading (their geometry once they have glided there).
    QRect target() const;
    QRect buttonTarget(PaneGroup group) const;
    const std::vector<PaneGroup>& shownGroups() const { return shown_; }
    const std::vector<PaneGroup>& hiddenGroups() const { return hidden_; }
    // The menu of the groups that do not fit, as it reads now.
    QMenu* overflowMenu();
    ToolButton* button(PaneGroup group) const;
    // The name bubble (shown under a hovered button) and the network button's live dot.
    QWidget* bubble() const { return bubble_; }
    QWidget* liveDot() const { return dot_; }
    // How large the bubble is drawn now: it grows from 0.9 as it comes (under reduced motion it only fades).
    double bubbleScale() const;
    WidgetMotion& bubbleMotion() { return *bubbleMotion_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void paintEvent(QPaintEvent* event) override;

private:
    PaneStore& store_;
    std::vector<PaneGroup> shown_;
    std::vector<PaneGroup> hidden_;
    std::vector<ToolButton*> buttons_;
    ToolButton* overflow_ = nullptr;
    QMenu* menu_ = nullptr;
    QWidget* bubble_ = nullptr;
    WidgetMotion* bubbleMotion_ = nullptr;
    QWidget* dot_ = nullptr;
    Subscription liveWatch_;
    bool present_ = true;
    WidgetMotion* fade_ = nullptr;
    panerail_detail::Glide* glide_ = nullptr;
    std::vector<panerail_detail::Glide*> buttonGlides_; // one per button, in group order
    std::vector<WidgetMotion*> buttonFades_;
};

} // namespace obrisk
