#pragma once

// What every area of the shell's view of the app model shares: observing it. Each area is one
// small interface (ShellInventory, ShellStage, ShellPicture, ...) a view depends on when it reads
// that area; ShellModel bundles them for the views that compose the others.
//
//   auto s = inventory.observe([&] { view.refresh(); });   // after any change the shell reads
//
// Observers are told after any change of anything the shell reads, whichever area they observe
// through. Main thread only: every read and every command is made on the main executor, and
// observers run there. Light header.

#include "Runtime/Observable.h"

#include <functional>

namespace obrisk {

class ShellArea {
public:
    virtual ~ShellArea() = default;

    // Called (on the main executor) after any change of what the shell reads.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
};

} // namespace obrisk
