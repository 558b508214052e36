#pragma once

// Whether the pane that shows a piece of work is the engaged one, and a call whenever that may have
// changed: what a panel's work reads to decide whether to read or poll its device. Empty, it is
// always engaged (work shown outside the panes). The pane framework makes one for a hosted panel
// (paneEngagement).
//
//   Subscription watch = engagement.observe([&] { panel.follow(engagement.engaged()); });
//
// Main thread only. Light header.

#include "Runtime/Observable.h"

#include <functional>

namespace obrisk {

struct Engagement {
    std::function<bool()> isEngaged;
    std::function<Subscription(std::function<void()>)> watch;

    bool engaged() const { return !isEngaged || isEngaged(); }
    [[nodiscard]] Subscription observe(std::function<void()> changed) const {
        return watch ? watch(std::move(changed)) : Subscription();
    }
};

} // namespace obrisk
