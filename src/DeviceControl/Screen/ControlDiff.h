#pragma once

// What changed between two readings of one screen. Elements are paired by
// identity (the k-th element of an identity in the new tree with the k-th of
// the old one), since refs differ in every reading.

#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlTree.h"

namespace obrisk {

class ControlDiff {
public:
    // Entries point into the two trees, whose roots the difference keeps alive:
    // each is the element with its subtree, as in ControlTree::nodes().
    struct Change {
        const ControlNode* node; // in the new tree
        const ControlNode* was; // its partner in the old tree
    };

    ControlDiff(const ControlTree& from, const ControlTree& to);

    const std::vector<const ControlNode*>& added() const { return added_; }
    const std::vector<const ControlNode*>& removed() const { return removed_; }
    const std::vector<Change>& changed() const { return changed_; }
    int64_t moved() const { return moved_; }
    int64_t unchanged() const { return unchanged_; }

    // Nothing added, removed, changed or moved; unchanged elements don't count.
    bool isEmpty() const;
    JSONValue json() const;

private:
    std::shared_ptr<const ControlNode> fromRoot_;
    std::shared_ptr<const ControlNode> toRoot_;
    std::vector<const ControlNode*> added_;
    std::vector<const ControlNode*> removed_;
    std::vector<Change> changed_;
    int64_t moved_ = 0;
    int64_t unchanged_ = 0;
};

} // namespace obrisk
