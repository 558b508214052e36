#include "DeviceControl/Screen/ControlTree.h"

#include "DeviceControl/Screen/ScreenNodeCopy.h"

#include <string>
#include <utility>

namespace obrisk {

ControlTree::ControlTree(const ControlNode& raw, int64_t generation)
    : ControlTree(ControlNode(raw), generation) { }

ControlTree::ControlTree(ControlNode&& raw, int64_t generation) : generation_(generation) {
    int64_t next = 1;
    number(raw, "s" + std::to_string(generation) + "e", next);
    root_ = std::make_shared<const ControlNode>(std::move(raw));
    nodes_.reserve(static_cast<size_t>(next - 1));
    flatten(*root_, nodes_);
}

void ControlTree::number(ControlNode& node, const std::string& prefix, int64_t& next) {
    node.ref = prefix;
    node.ref += std::to_string(next);
    ++next;
    for (ControlNode& child : node.children) {
        number(child, prefix, next);
    }
}

void ControlTree::flatten(const ControlNode& node, std::vector<const ControlNode*>& into) {
    into.push_back(&node);
    for (const ControlNode& child : node.children) {
        flatten(child, into);
    }
}

std::vector<ControlNodeSignature> ControlTree::signature() const {
    std::vector<ControlNodeSignature> out;
    out.reserve(nodes_.size());
    for (const ControlNode* node : nodes_) {
        out.push_back(node->signature());
    }
    return out;
}

std::vector<ControlNode> ControlTree::matches(const ControlSelector& selector) const {
    std::vector<const ControlNode*> found;
    for (const ControlNode* node : nodes_) {
        if (selector.matches(*node)) {
            found.push_back(node);
        }
    }
    std::vector<ControlNode> out;
    if (!selector.index) {
        out.reserve(found.size());
        for (const ControlNode* node : found) {
            out.push_back(*node);
        }
    } else if (*selector.index >= 0 && static_cast<uint64_t>(*selector.index) < found.size()) {
        out.push_back(*found[static_cast<size_t>(*selector.index)]);
    }
    return out;
}

std::vector<ControlNode> ControlTree::interactive(const ControlNode& node) {
    std::vector<ControlNode> kept;
    for (const ControlNode& child : node.children) {
        std::vector<ControlNode> part = interactive(child);
        for (ControlNode& each : part) {
            kept.push_back(std::move(each));
        }
    }
    if (!node.interactive) {
        return kept;
    }
    ControlNode self = withoutChildren(node);
    self.children = std::move(kept);
    return {std::move(self)};
}

ControlNode ControlTree::interactiveRoot() const {
    ControlNode pruned = withoutChildren(*root_);
    for (const ControlNode& child : root_->children) {
        std::vector<ControlNode> part = interactive(child);
        for (ControlNode& each : part) {
            pruned.children.push_back(std::move(each));
        }
    }
    return pruned;
}

} // namespace obrisk
