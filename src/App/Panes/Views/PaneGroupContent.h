#pragma once

// What a group shows under its tab row: the current tab's panel, each panel's view made once and
// kept while the group lives (a panel this app has no view for shows a plain empty state). A switch
// of tab slides the new panel in from 28 points to the right when it lies at or after the old one in
// the group's tab order, from the left otherwise, fading in as it comes (the old one goes at once);
// under reduced motion it only fades. Meanwhile the group keeps the height it had before the switch
// as its least height until 0.45 s after the last switch, so its card does not jump while the new
// panel builds.
//
//   auto* content = new PaneGroupContent(store, PaneGroup::debug, makePanel, card);
//   content->onHeightChange = [&] { remeasure(); };
//   content->refresh();               // after every change of the store
//
// Main thread only.

#include "App/Panes/PaneStore.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace obrisk {

class MotionValue;
class WidgetMotion;

class PaneGroupContent : public QWidget {
public:
    // Makes a panel's view (its parent given), or none for a panel this app has no view for.
    using Content = std::function<QWidget*(ToolPanel panel, QWidget* parent)>;
    static constexpr double slideDistance = 28;
    static constexpr int holdMilliseconds = 450;

    PaneGroupContent(PaneStore& store, PaneGroup group, Content content, QWidget* parent = nullptr);

    // Follows the store's current tab: the first showing at once, later changes as a switch.
    void refresh();
    std::optional<ToolPanel> shownPanel() const { return shown_; }
    // What stands for the shown panel: its view or its empty state.
    QWidget* panelWidget() const;
    // The shown panel's own view; none while it shows the empty state.
    QWidget* panelView() const;
    // How tall the content wants to be: the panel's height, at least the held height.
    double contentHeight() const;
    std::optional<double> heldHeight() const { return hold_; }
    // The direction of the last switch: true when the new tab lies at or after the old one.
    bool forward() const { return forward_; }
    // Where the shown panel stands now inside the content (it slides along x while it comes in).
    double panelOffset() const;

    // Told when contentHeight() changes on its own: a held height ended, or the panel grew or shrank.
    std::function<void()> onHeightChange;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Panel {
        QWidget* widget = nullptr;
        bool view = false;
        WidgetMotion* motion = nullptr;
    };

    Panel& panelFor(ToolPanel panel);
    double panelHeight(ToolPanel panel);
    // A panel's wanted height at the content's width: text that wraps takes as many lines as that
    // width gives it, not as many as its size hint guessed.
    double wantedHeight(const QWidget& widget) const;
    void switchTo(ToolPanel panel);
    void place();
    void heightMayHaveChanged();

    PaneStore& store_;
    PaneGroup group_;
    Content content_;
    std::map<ToolPanel, Panel> panels_;
    std::optional<ToolPanel> shown_;
    bool forward_ = true;
    std::optional<double> hold_;
    std::uint64_t swaps_ = 0;
    double reported_ = -1;
};

// The plain state of a panel whose view is not built yet.
QWidget* emptyPanel(ToolPanel panel, QWidget* parent);

} // namespace obrisk
