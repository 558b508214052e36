#include "DeviceControl/Screen/ControlAudit.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Text.h"

namespace obrisk {
namespace {

// Fixed fractions of the screen: about 30 points on a phone.
constexpr double kMinWidth = 0.075;
constexpr double kMinHeight = 0.034;

JSONValue finding(const ControlNode& node, std::string_view rule, std::string detail) {
    JSONObject out;
    out["rule"] = JSONValue(std::string(rule));
    out["ref"] = JSONValue(node.ref);
    out["role"] = JSONValue(node.role);
    out["label"] = node.label ? JSONValue(*node.label) : JSONValue();
    out["detail"] = JSONValue(std::move(detail));
    return out;
}

bool containsPoint(const UnitRect& frame, double x, double y) {
    return frame.x <= x && x <= frame.x + frame.width && frame.y <= y && y <= frame.y + frame.height;
}

} // namespace

bool ControlAudit::isDescendant(const ControlNode& node, const ControlNode& ancestor) {
    for (const ControlNode& child : ancestor.children) {
        if (child.ref == node.ref || isDescendant(node, child)) {
            return true;
        }
    }
    return false;
}

std::vector<JSONValue> ControlAudit::findings(const ControlTree& tree) {
    std::vector<const ControlNode*> controls;
    for (const ControlNode* node : tree.nodes()) {
        if (node->interactive) {
            controls.push_back(node);
        }
    }

    std::vector<JSONValue> out;
    std::vector<std::string> keys(controls.size());
    std::unordered_map<std::string, int> counts;
    for (size_t k = 0; k < controls.size(); ++k) {
        const ControlNode& node = *controls[k];
        const std::string label(text::trimUnicode(node.label.value_or(""), text::UnicodeSpace::whiteSpace));
        if (!label.empty()) {
            keys[k] = node.role + '\n' + label;
            ++counts[keys[k]];
        } else if (!node.value || node.value->empty()) {
            out.push_back(
                finding(node, "missingLabel", "A screen reader has nothing to say for this control."));
        }
        if (node.frame.width < kMinWidth || node.frame.height < kMinHeight) {
            out.push_back(
                finding(node, "smallTarget", "Under about 30 points on a phone, which is hard to hit."));
        }
        if (!node.isOnScreen()) {
            out.push_back(finding(node, "offScreen", "Its center is off screen."));
        }
    }

    for (size_t k = 0; k < controls.size(); ++k) {
        if (!keys[k].empty() && counts[keys[k]] > 1) {
            out.push_back(
                finding(*controls[k], "duplicateLabel",
                        "Several controls of this role read the same, so they can't be told apart by ear."));
        }
    }

    for (size_t k = 0; k < controls.size(); ++k) {
        const ControlNode& node = *controls[k];
        if (!node.isOnScreen()) {
            continue;
        }
        const double cx = node.frame.x + node.frame.width / 2;
        const double cy = node.frame.y + node.frame.height / 2;
        for (size_t later = k + 1; later < controls.size(); ++later) {
            const ControlNode& other = *controls[later];
            if (!containsPoint(other.frame, cx, cy) || isDescendant(other, node)) {
                continue;
            }
            out.push_back(finding(node, "covered", "Its center is under " + other.ref + "."));
            break;
        }
    }
    return out;
}

} // namespace obrisk
