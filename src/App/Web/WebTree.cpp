/*
 * Flattens an element tree into a capped list and turns a position in that list back into a
 * selector that can find the element again. The constructor fills the list once through a
 * recursive walk. The page is given each entry's position as its number, and a picked number is
 * looked up in the same list, so the order must not change in between.
 */
#include "WebTree.h"

#include <unicode/unistr.h>

namespace obrisk {

namespace {

// A parent is stored before its descendants. With a limit of 3, a root with children A (which has
// a child A1) and B gives root, A, A1, and B is dropped.
void walk(const ControlNode& node, std::size_t limit, std::vector<ControlNode>& out) {
    if (out.size() >= limit) {
        return;
    }
    ControlNode flat = node;
    flat.children.clear();
    out.push_back(std::move(flat));
    for (const auto& child : node.children) {
        if (out.size() >= limit) {
            return;
        }
        walk(child, limit, out);
    }
}

// Full Unicode folding, not just ASCII lower case: "Straße" and "STRASSE" both become "strasse".
std::string folded(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
    return out;
}

// The needle must be folded already; an absent haystack never matches.
bool contains(const std::optional<std::string>& haystack, const std::string& foldedNeedle) {
    return haystack && folded(*haystack).find(foldedNeedle) != std::string::npos;
}

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

} // namespace

WebTree::WebTree(const ControlNode& root, std::size_t limit) {
    walk(root, limit, nodes);
}

std::vector<WebTreeNode> WebTree::pageNodes() const {
    std::vector<WebTreeNode> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        out.push_back({static_cast<std::int64_t>(i), node.role, node.label ? node.label : node.value, node.id,
                       node.frame.x, node.frame.y, node.frame.width, node.frame.height, node.interactive});
    }
    return out;
}

std::optional<ControlSelector> WebTree::selector(std::int64_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= nodes.size()) {
        return std::nullopt;
    }
    const auto& picked = nodes[static_cast<std::size_t>(index)];
    ControlSelector selector;
    if (present(picked.id)) {
        selector.id = picked.id;
    } else if (present(picked.label) || present(picked.value)) {
        // An empty label counts as absent, so the value is used instead.
        selector.text = present(picked.label) ? picked.label : picked.value;
        selector.role = picked.role;
    } else {
        selector.role = picked.role;
        selector.nativeClass = picked.nativeClass;
    }
    const std::string needle = selector.text ? folded(*selector.text) : std::string();
    auto matches = [&](const ControlNode& node) {
        if (selector.id && node.id != selector.id) {
            return false;
        }
        if (selector.role && node.role != *selector.role) {
            return false;
        }
        if (selector.nativeClass && node.nativeClass != selector.nativeClass) {
            return false;
        }
        // Text matches by substring: picking "OK" also counts an earlier "Book" of the same role,
        // giving two matches and position 1 for "OK".
        if (selector.text && !contains(node.label, needle) && !contains(node.value, needle)) {
            return false;
        }
        return true;
    };
    std::int64_t count = 0;
    std::int64_t position = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (matches(nodes[i])) {
            if (static_cast<std::int64_t>(i) == index) {
                position = count;
            }
            ++count;
        }
    }
    // The position is zero-based and left unset when the picked node is the only match.
    if (count >= 2) {
        selector.index = position;
    }
    return selector;
}

} // namespace obrisk
