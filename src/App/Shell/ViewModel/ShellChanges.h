#pragma once

// The one list of the shell's observers: every area of the shell's view of the app model hands
// out subscriptions to it, and anything that changes what the shell reads tells it.
//
//   Subscription s = changes.observe([&] { view.refresh(); });
//   changes.changed();                      // every observer, in the order they subscribed
//
// Main thread only. Light header.

#include "Runtime/Observable.h"

#include <cstdint>
#include <functional>
#include <map>

namespace obrisk {

class ShellChanges {
public:
    ShellChanges() = default;
    ShellChanges(const ShellChanges&) = delete;
    ShellChanges& operator=(const ShellChanges&) = delete;

    [[nodiscard]] Subscription observe(std::function<void()> changed);
    // Tells every observer; one may subscribe or unsubscribe while being told.
    void changed();

private:
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 0;
};

} // namespace obrisk
