// The one-line-per-element text form that agents read instead of JSON.

#include <charconv>
#include <string>

#include "DeviceControl/Screen/ControlTree.h"

namespace obrisk {
namespace {

// Two decimals with a full stop whatever the process locale.
void appendTwoDecimals(std::string& out, double number) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 2);
    if (result.ec == std::errc()) {
        out.append(buffer, result.ptr);
    } else {
        out += "nan";
    }
}

bool qualifies(const ControlNode& node, bool interactiveOnly) {
    if (node.interactive) {
        return true;
    }
    return !interactiveOnly && (node.label || node.value || node.id);
}

void walk(const ControlNode& node, bool interactiveOnly, size_t depth, std::string& out, bool& any) {
    const bool listed = qualifies(node, interactiveOnly);
    if (listed) {
        if (any) {
            out += '\n';
        }
        out.append(depth * 2, ' ');
        out += ControlTree::textLine(node);
        any = true;
    }
    for (const ControlNode& child : node.children) {
        walk(child, interactiveOnly, listed ? depth + 1 : depth, out, any);
    }
}

} // namespace

std::string ControlTree::textLine(const ControlNode& node) {
    std::string line = node.ref + " " + node.role;
    if (node.label) {
        line += " \"" + *node.label + "\"";
    }
    if (node.id) {
        line += " #" + *node.id;
    }
    if (node.value) {
        line += " =" + *node.value;
    }
    line += " @";
    appendTwoDecimals(line, node.frame.x + node.frame.width / 2);
    line += ',';
    appendTwoDecimals(line, node.frame.y + node.frame.height / 2);
    const bool namedControl =
        node.role == "button" || node.role == "field" || node.role == "switch" || node.role == "cell";
    if (node.interactive && !namedControl) {
        line += " tappable";
    }
    if (!node.enabled) {
        line += " disabled";
    }
    if (node.focused) {
        line += " focused";
    }
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return line;
}

std::string ControlTree::text(bool interactiveOnly) const {
    std::string out;
    bool any = false;
    walk(*root_, interactiveOnly, 0, out, any);
    return out;
}

} // namespace obrisk
