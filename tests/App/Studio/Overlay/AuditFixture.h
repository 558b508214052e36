#pragma once

// Element trees for the audit and reading-order tests: a node with a frame, and a full-screen root.

#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk::studio::auditFixture {

inline ControlNode node(std::string ref, std::string role, UnitRect frame, bool interactive = false,
                        std::optional<std::string> label = std::nullopt) {
    ControlNode n;
    n.ref = std::move(ref);
    n.role = std::move(role);
    n.frame = frame;
    n.interactive = interactive;
    n.label = std::move(label);
    return n;
}

inline ControlNode screen(std::vector<ControlNode> children) {
    ControlNode root = node("root", "window", {0, 0, 1, 1});
    root.children = std::move(children);
    return root;
}

} // namespace obrisk::studio::auditFixture
