// The one-line-per-element text form that agents read instead of JSON.

#include <algorithm>
#include <charconv>
#include <cstddef>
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

// Appends `node`'s line, without indentation, to `out`; line breaks in its texts become blanks.
void appendLine(std::string& out, const ControlNode& node) {
    const std::size_t start = out.size();
    out += node.ref;
    out += ' ';
    out += node.role;
    if (node.label) {
        out += " \"";
        out += *node.label;
        out += '"';
    }
    if (node.id) {
        out += " #";
        out += *node.id;
    }
    if (node.value) {
        out += " =";
        out += *node.value;
    }
    out += " @";
    appendTwoDecimals(out, node.frame.x + node.frame.width / 2);
    out += ',';
    appendTwoDecimals(out, node.frame.y + node.frame.height / 2);
    const bool namedControl =
        node.role == "button" || node.role == "field" || node.role == "switch" || node.role == "cell";
    if (node.interactive && !namedControl) {
        out += " tappable";
    }
    if (!node.enabled) {
        out += " disabled";
    }
    if (node.focused) {
        out += " focused";
    }
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\n', ' ');
}

void walk(const ControlNode& node, bool interactiveOnly, size_t depth, std::string& out, bool& any) {
    const bool listed = qualifies(node, interactiveOnly);
    if (listed) {
        if (any) {
            out += '\n';
        }
        out.append(depth * 2, ' ');
        appendLine(out, node);
        any = true;
    }
    for (const ControlNode& child : node.children) {
        walk(child, interactiveOnly, listed ? depth + 1 : depth, out, any);
    }
}

} // namespace

std::string ControlTree::textLine(const ControlNode& node) {
    std::string line;
    appendLine(line, node);
    return line;
}

std::string ControlTree::text(bool interactiveOnly) const {
    std::string out;
    // About a line's worth per element, so that the text is seldom moved as it grows.
    out.reserve(nodes_.size() * 64);
    bool any = false;
    walk(*root_, interactiveOnly, 0, out, any);
    return out;
}

} // namespace obrisk
