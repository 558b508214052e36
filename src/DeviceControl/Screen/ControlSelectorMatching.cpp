// Which nodes a selector names, and how a selector reads in messages.

#include <string>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ScreenText.h"

namespace obrisk {

bool ControlSelector::isEmpty() const {
    return !ref && !id && !text && !role && !nativeClass;
}

bool ControlSelector::matches(const ControlNode& node) const {
    if (ref && node.ref != *ref) {
        return false;
    }
    if (id && node.id != id) {
        return false;
    }
    if (role && node.role != *role) {
        return false;
    }
    if (nativeClass && node.nativeClass != nativeClass) {
        return false;
    }
    if (!text) {
        return true;
    }
    if (node.label && screentext::containsIgnoringCase(*node.label, *text)) {
        return true;
    }
    return node.value && screentext::containsIgnoringCase(*node.value, *text);
}

std::string ControlSelector::summary() const {
    std::string out;
    auto part = [&out](const std::string& piece) {
        if (!out.empty()) {
            out += ", ";
        }
        out += piece;
    };
    if (ref) {
        part("ref " + *ref);
    }
    if (id) {
        part("id " + *id);
    }
    if (text) {
        part("text \"" + *text + "\"");
    }
    if (role) {
        part("role " + *role);
    }
    if (nativeClass) {
        part("class " + *nativeClass);
    }
    if (index) {
        part("index " + std::to_string(*index));
    }
    return out;
}

} // namespace obrisk
