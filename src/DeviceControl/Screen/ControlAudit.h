#pragma once

// Accessibility audit of a tree's interactive elements: nothing to read out,
// targets too small, centre off screen, same-sounding controls of one role,
// centre covered by a later control.

#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlTree.h"

namespace obrisk {

struct ControlAudit {
    // Each finding is {"rule", "ref", "role", "label" (string or null), "detail"}.
    static std::vector<JSONValue> findings(const ControlTree& tree);
    // Whether an element strictly below `ancestor` has the node's ref.
    static bool isDescendant(const ControlNode& node, const ControlNode& ancestor);
};

} // namespace obrisk
