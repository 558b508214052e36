#pragma once

// The inspector's pure functions over one element tree: the rows the tree panel lists (unnamed
// plain containers flattened away, collapsed subtrees hidden, a search turning the list flat), the
// element under a point, and the selector that finds an element again in a later reading of the
// tree. Nothing here keeps state; call from any thread.
//
//   std::vector<InspectorRow> rows = InspectorTree::rows(root, collapsed, "sign", pinnedRef);
//   auto hit = InspectorTree::hit(UnitPoint{0.5, 0.4}, root);      // deepest solid element, if any
//   std::string json = InspectorTree::selectorJSON(node, root);   // {"index":0,"role":...,"text":...}
//
// Light header.

#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

// One line of the tree list. Its identity is its element's ref.
struct InspectorRow {
    int depth = 0; // 0 for the root and for every row of a search result
    ControlNode node; // with its whole subtree
    bool hasChildren = false; // the element has children in the tree read, shown or not

    const std::string& id() const { return node.ref; }
    bool operator==(const InspectorRow&) const = default;
};

struct InspectorHit {
    ControlNode node;
    bool solid = false; // false: a see-through container with nothing solid under the point
};

namespace InspectorTree {

// `search` comes trimmed; a non-empty search lists every matching element flat, in pre-order, and
// ignores collapse. `revealing` keeps that element listed even where it would be flattened away.
std::vector<InspectorRow> rows(const ControlNode& root, const std::set<std::string>& collapsed,
                               const std::string& search, const std::optional<std::string>& revealing);
// The index-th element (0 without an index) in pre-order that the selector's id, role, native
// class and text describe; the selector's ref plays no part.
std::optional<ControlNode> find(const ControlSelector& selector, const ControlNode& root);
// Built from the element's id, else its text and role, else its role and native class, with an
// index when more than one element of the tree matches. Never carries a ref.
ControlSelector selector(const ControlNode& node, const ControlNode& root);
// The selector as one line of JSON with sorted keys; "{}" if it cannot be written.
std::string selectorJSON(const ControlNode& node, const ControlNode& root);
// The last-drawn solid element under the point, else the deepest see-through one; none outside.
std::optional<InspectorHit> hit(const UnitPoint& point, const ControlNode& node);
// Refs from the root down to the element's parent; none when the ref is not in the tree.
std::optional<std::vector<std::string>> ancestors(const std::string& ref, const ControlNode& root);
// A plain, unnamed container that takes no input: pointing passes through it.
bool isSeeThrough(const ControlNode& node);
std::vector<const ControlNode*> allNodes(const ControlNode& node);
// No label, value or id (absent or empty; a blank label is a name).
bool isUnnamed(const ControlNode& node);
bool matches(const ControlNode& node, const std::string& search);

} // namespace InspectorTree

namespace InspectorTitle {

// The first of label, value, id and native class that is present, not empty and not the role.
std::optional<std::string> text(const ControlNode& node);

} // namespace InspectorTitle

} // namespace obrisk
