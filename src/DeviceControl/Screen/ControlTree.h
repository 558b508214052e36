#pragma once

// One numbered reading of a device's element tree. Every element gets a ref
// "s<generation>e<pre-order number>" valid only for this reading; elements of
// two readings are related by their identity, never by ref.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlNodeIdentity.h"

namespace obrisk {

class ControlTree {
public:
    // Numbers every element of `raw` in pre-order for `generation`; whatever
    // refs `raw` carried are replaced.
    ControlTree(const ControlNode& raw, int64_t generation);
    // The same, numbering `raw` where it stands: a fresh reading is never copied to be numbered.
    ControlTree(ControlNode&& raw, int64_t generation);

    int64_t generation() const { return generation_; }
    const ControlNode& root() const { return *root_; }
    // The root as shared with every copy of this tree; holding it keeps the
    // entries of nodes() valid.
    const std::shared_ptr<const ControlNode>& sharedRoot() const { return root_; }
    // Every element, root first, in pre-order; each entry is the element with
    // its subtree. The entries point into root(), which the tree shares between
    // its copies, so a large reading is never copied once per ancestor.
    const std::vector<const ControlNode*>& nodes() const { return nodes_; }

    // One signature per entry of nodes(), in the same order; equal lists mean
    // the screen did not change.
    std::vector<ControlNodeSignature> signature() const;

    // The nodes the selector names, in pre-order; with an index, only the match
    // at that position (none when out of range).
    std::vector<ControlNode> matches(const ControlSelector& selector) const;

    // The root with every non-interactive element below it removed; kept
    // elements keep their refs, so refs of the pruned tree have gaps.
    ControlNode interactiveRoot() const;

    // One line per qualifying element, indented two blanks per listed ancestor.
    std::string text(bool interactiveOnly) const;
    // A node's line without indentation: ref, role, "label", #id, =value,
    // @centre and the state words, always on one line.
    static std::string textLine(const ControlNode& node);

    // Gives `node` and its subtree their refs in place, `prefix` followed by
    // `next`; `next` is read and advanced once per element.
    static void number(ControlNode& node, const std::string& prefix, int64_t& next);
    // Appends `node` and then its subtree in pre-order.
    static void flatten(const ControlNode& node, std::vector<const ControlNode*>& into);
    // The elements that stand for `node` in the pruned tree.
    static std::vector<ControlNode> interactive(const ControlNode& node);

private:
    int64_t generation_;
    std::shared_ptr<const ControlNode> root_;
    std::vector<const ControlNode*> nodes_;
};

} // namespace obrisk
