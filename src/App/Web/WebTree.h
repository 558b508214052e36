#pragma once

// One snapshot of a device's element tree as point-and-prompt keeps it: the nodes in depth-first
// pre-order, bounded, so the page can hit-test locally; and the selector that finds a picked node
// again (its id alone, else its text and role, else its role and native class, with the node's
// position among the matches when several match).
//
// Light header.

#include "App/Web/WebMessages.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace obrisk {

struct WebTree {
    static constexpr std::size_t limit = 4000;

    std::vector<ControlNode> nodes;

    WebTree() = default;
    WebTree(const ControlNode& root, std::size_t limit);

    std::vector<WebTreeNode> pageNodes() const;
    std::optional<ControlSelector> selector(std::int64_t index) const;
};

} // namespace obrisk
