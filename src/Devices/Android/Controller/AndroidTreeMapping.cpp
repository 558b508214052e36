#include "Devices/Android/Controller/AndroidTreeMapping.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>
#include <string>

namespace obrisk {

namespace androidtreemapping_detail {

double unitClamped(double value) {
    return std::clamp(value, 0.0, 1.0);
}

ControlNode mapNode(const AndroidUINode& node, double width, double height, std::uint64_t& counter) {
    ControlNode mapped;
    mapped.ref = "e" + std::to_string(++counter);
    mapped.children.reserve(node.children.size());
    for (const auto& child : node.children) {
        mapped.children.push_back(mapNode(child, width, height, counter));
    }
    double x = unitClamped(node.left / width);
    double y = unitClamped(node.top / height);
    double right = unitClamped(node.right / width);
    double bottom = unitClamped(node.bottom / height);
    mapped.frame = UnitRect{x, y, std::max(right - x, 0.0), std::max(bottom - y, 0.0)};
    mapped.role = AndroidRole::role(node);
    mapped.label = AndroidRole::label(node);
    mapped.value = AndroidRole::value(node);
    if (!node.resourceID.empty()) {
        mapped.id = node.resourceID;
    }
    if (!node.className.empty()) {
        mapped.nativeClass = node.className;
    }
    mapped.enabled = node.flags.contains(AndroidUINode::Flags::enabled);
    mapped.focused = node.flags.contains(AndroidUINode::Flags::focused);
    mapped.interactive = AndroidRole::isInteractive(node);
    return mapped;
}

} // namespace androidtreemapping_detail

ControlNode AndroidTreeMapping::root(const AndroidUITree& tree) {
    std::uint64_t counter = 0;
    ControlNode root;
    root.ref = "e0";
    root.role = "window";
    root.frame = UnitRect{0, 0, 1, 1};
    root.enabled = true;
    root.focused = false;
    root.interactive = false;
    double width = static_cast<double>(tree.width);
    double height = static_cast<double>(tree.height);
    for (const auto& window : tree.windows) {
        root.children.push_back(androidtreemapping_detail::mapNode(window, width, height, counter));
    }
    return root;
}

ControlNode AndroidTreeMapping::fromReply(std::span<const std::uint8_t> body) {
    auto tree = AndroidUITree::read(body);
    if (!tree || tree->width <= 0 || tree->height <= 0) {
        throw ControlError::failed("The device helper sent an unreadable tree.");
    }
    return root(*tree);
}

} // namespace obrisk
