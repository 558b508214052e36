#pragma once

// Whether a hosted panel's pane is the engaged one, and a call whenever that may have changed: what
// a panel reads to decide whether to read or poll its device. Without a store it is always engaged
// (a panel shown outside the panes).
//
//   PaneEngagement engagement = PaneEngagement::of(store, ToolPanel::logs);
//   Subscription watch = engagement.observe([&] { panel.follow(engagement.engaged()); });
//
// Main thread only. Light header.

#include "App/Panes/PaneCatalogue.h"
#include "Runtime/Observable.h"

#include <functional>

namespace obrisk {

class PaneStore;

struct PaneEngagement {
    std::function<bool()> isEngaged;
    std::function<Subscription(std::function<void()>)> watch;

    static PaneEngagement of(PaneStore& store, ToolPanel panel);

    bool engaged() const { return !isEngaged || isEngaged(); }
    [[nodiscard]] Subscription observe(std::function<void()> changed) const {
        return watch ? watch(std::move(changed)) : Subscription();
    }
};

} // namespace obrisk
