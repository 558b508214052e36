#pragma once

// Element-tree nodes for the inspector's tests.

#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk::inspectortest {

inline ControlNode element(std::string ref, std::string role, UnitRect frame,
                           std::optional<std::string> label = {}, std::vector<ControlNode> children = {}) {
    ControlNode n;
    n.ref = std::move(ref);
    n.role = std::move(role);
    n.frame = frame;
    n.label = std::move(label);
    n.children = std::move(children);
    return n;
}

} // namespace obrisk::inspectortest
