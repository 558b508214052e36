/*
 * Walks one element tree in pre-order to list it, search it, hit-test it and name its elements.
 * matching filters the list from allNodes for both find and selector, so an index written by one
 * counts to the same element in the other while the tree is the same. The pointers in those lists
 * lead into the caller's tree and hold just as long as it lives unchanged, whereas rows, find and
 * hit give out copies. rows, hit and ancestors do their own recursion because they skip subtrees
 * or stop early.
 */
#include "App/Panels/Inspector/InspectorTree.h"

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/JSONValue.h"

#include <cmath>
#include <functional>

namespace obrisk {

namespace inspectortree_detail {

bool hasText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// An absent field contains nothing, not even an empty search text.
bool contains(const std::optional<std::string>& field, const std::string& text) {
    return field && screentext::containsIgnoringCase(*field, text);
}

// The selector's parts without its ref and index.
bool describes(const ControlSelector& selector, const ControlNode& node) {
    // A part the selector leaves unset accepts every element. Id, role and native class compare
    // whole, so an element without an id fails against a selector that has one.
    if (selector.id && node.id != selector.id) {
        return false;
    }
    if (selector.role && node.role != *selector.role) {
        return false;
    }
    if (selector.nativeClass && node.nativeClass != selector.nativeClass) {
        return false;
    }
    // Text is a looser test than the others: part of the label or value is enough, in either case.
    // "sign" describes both "Sign in" and "Resign", so a text selector can need an index.
    if (selector.text) {
        return contains(node.label, *selector.text) || contains(node.value, *selector.text);
    }
    return true;
}

std::vector<const ControlNode*> matching(const ControlSelector& selector, const ControlNode& root) {
    std::vector<const ControlNode*> out;
    for (const ControlNode* node : InspectorTree::allNodes(root)) {
        if (describes(selector, *node)) {
            out.push_back(node);
        }
    }
    return out;
}

// All four edges count as inside, so a point on a border shared by two elements lies in both, and
// hit settles it by their order. A NaN coordinate lies nowhere.
bool inside(const UnitPoint& point, const UnitRect& frame) {
    if (std::isnan(point.x) || std::isnan(point.y)) {
        return false;
    }
    return frame.x <= point.x && point.x <= frame.x + frame.width && frame.y <= point.y &&
           point.y <= frame.y + frame.height;
}

} // namespace inspectortree_detail

using namespace inspectortree_detail;

namespace InspectorTree {

bool isUnnamed(const ControlNode& node) {
    return !hasText(node.label) && !hasText(node.value) && !hasText(node.id);
}

bool isSeeThrough(const ControlNode& node) {
    return (node.role == "other" || node.role == "group" || node.role == "window") && !node.interactive &&
           isUnnamed(node);
}

bool matches(const ControlNode& node, const std::string& search) {
    return contains(node.label, search) || contains(node.value, search) || contains(node.id, search) ||
           screentext::containsIgnoringCase(node.role, search) || contains(node.nativeClass, search);
}

std::vector<const ControlNode*> allNodes(const ControlNode& node) {
    std::vector<const ControlNode*> out;
    std::function<void(const ControlNode&)> walk = [&](const ControlNode& n) {
        out.push_back(&n);
        for (const ControlNode& child : n.children) {
            walk(child);
        }
    };
    walk(node);
    return out;
}

std::vector<InspectorRow> rows(const ControlNode& root, const std::set<std::string>& collapsed,
                               const std::string& search, const std::optional<std::string>& revealing) {
    std::vector<InspectorRow> out;
    bool searching = !search.empty();
    std::function<void(const ControlNode&, int)> walk = [&](const ControlNode& node, int depth) {
        auto append = [&] { out.push_back({depth, node, !node.children.empty()}); };
        // The walk goes on below a match, so a matching child of a matching parent gets a row of
        // its own.
        if (searching) {
            if (matches(node, search)) {
                out.push_back({0, node, !node.children.empty()});
            }
            for (const ControlNode& child : node.children) {
                walk(child, depth + 1);
            }
            return;
        }
        // A flattened container hands its own depth to its children: a button in a plain group at
        // depth 1 is itself listed at depth 1. The root is exempt, so without a search there is at
        // least one row. Windows are listed even when unnamed, although isSeeThrough takes them as
        // see-through.
        if (depth > 0 && (node.role == "other" || node.role == "group") && !node.interactive &&
            isUnnamed(node) && node.ref != revealing) {
            for (const ControlNode& child : node.children) {
                walk(child, depth);
            }
            return;
        }
        append();
        // The collapsed element keeps its row and loses its descendants. A flattened container has
        // returned before this test, so its ref in the set has no effect.
        if (collapsed.contains(node.ref)) {
            return;
        }
        for (const ControlNode& child : node.children) {
            walk(child, depth + 1);
        }
    };
    walk(root, 0);
    return out;
}

std::optional<ControlNode> find(const ControlSelector& selector, const ControlNode& root) {
    std::vector<const ControlNode*> found = matching(selector, root);
    std::int64_t index = selector.index.value_or(0);
    // An index outside the matches gives none instead of a nearby element. With three matches 0 to
    // 2 are good and 3 is not; with no match even the default 0 fails.
    if (index < 0 || index >= static_cast<std::int64_t>(found.size())) {
        return std::nullopt;
    }
    return *found[static_cast<std::size_t>(index)];
}

ControlSelector selector(const ControlNode& node, const ControlNode& root) {
    ControlSelector out;
    const std::optional<std::string>& text = node.label ? node.label : node.value;
    if (hasText(node.id)) {
        out.id = node.id;
    } else if (hasText(text)) {
        out.text = text;
        out.role = node.role;
    } else {
        out.role = node.role;
        out.nativeClass = node.nativeClass;
    }
    // The draft goes through the same matching that find uses, so the position found here is the
    // one find will count to. If three buttons share a text, the second gets index 1; a single
    // match gets no index.
    std::vector<const ControlNode*> found = matching(out, root);
    if (found.size() >= 2) {
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (found[i]->ref == node.ref) {
                out.index = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    return out;
}

std::string selectorJSON(const ControlNode& node, const ControlNode& root) {
    try {
        ControlSelector chosen = selector(node, root);
        JSONObject object;
        // Unset parts are left out of the object instead of being written as null.
        auto put = [&object](const char* key, const std::optional<std::string>& value) {
            if (value) {
                object[key] = JSONValue(*value);
            }
        };
        put("id", chosen.id);
        put("nativeClass", chosen.nativeClass);
        put("ref", chosen.ref);
        put("role", chosen.role);
        put("text", chosen.text);
        if (chosen.index) {
            object["index"] = JSONValue(*chosen.index);
        }
        return JSONValue(std::move(object)).encoded();
    } catch (...) {
        return "{}";
    }
}

std::optional<InspectorHit> hit(const UnitPoint& point, const ControlNode& node) {
    // Children are reached through their parents, so a part of a child that sticks out of its
    // parent's frame cannot be hit.
    if (!inside(point, node.frame)) {
        return std::nullopt;
    }
    std::optional<ControlNode> fallback;
    // Later siblings go first. A solid hit ends the search, while a see-through one is set aside
    // as earlier siblings are tried: an empty group lying over a button still yields the button.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
        std::optional<InspectorHit> found = hit(point, *child);
        if (!found) {
            continue;
        }
        if (found->solid) {
            return found;
        }
        if (!fallback) {
            fallback = std::move(found->node);
        }
    }
    // A see-through node passes up what was set aside below it, marked not solid so that its
    // parent keeps looking. A solid node answers for itself and drops it: a button that holds an
    // unnamed group is hit as the button.
    if (isSeeThrough(node)) {
        return InspectorHit{fallback ? std::move(*fallback) : node, false};
    }
    return InspectorHit{node, true};
}

std::optional<std::vector<std::string>> ancestors(const std::string& ref, const ControlNode& root) {
    std::vector<std::string> path;
    std::function<bool(const ControlNode&)> walk = [&](const ControlNode& node) {
        // On a match the path is left as it stands, and dead ends have already popped themselves,
        // so it holds just the elements above the match. Looking for C in A > B > C gives A, B;
        // looking for the root gives an empty path, which is not the same as none.
        if (node.ref == ref) {
            return true;
        }
        path.push_back(node.ref);
        for (const ControlNode& child : node.children) {
            if (walk(child)) {
                return true;
            }
        }
        path.pop_back();
        return false;
    };
    if (!walk(root)) {
        return std::nullopt;
    }
    return path;
}

} // namespace InspectorTree

namespace InspectorTitle {

std::optional<std::string> text(const ControlNode& node) {
    // A field that repeats the role gives way to the next one: a "button" labelled "button" with
    // the value "Save" is titled "Save".
    for (const std::optional<std::string>* field : {&node.label, &node.value, &node.id, &node.nativeClass}) {
        if (hasText(*field) && **field != node.role) {
            return **field;
        }
    }
    return std::nullopt;
}

} // namespace InspectorTitle

} // namespace obrisk
