#pragma once

#include "DeviceControl/Protocol/ControlScreenTypes.h"

namespace obrisk {

// A copy of every field of `node` but its children, so that rebuilding a tree
// level by level never copies a subtree only to replace it.
inline ControlNode withoutChildren(const ControlNode& node) {
    ControlNode out;
    out.ref = node.ref;
    out.role = node.role;
    out.label = node.label;
    out.value = node.value;
    out.id = node.id;
    out.nativeClass = node.nativeClass;
    out.frame = node.frame;
    out.enabled = node.enabled;
    out.focused = node.focused;
    out.interactive = node.interactive;
    return out;
}

} // namespace obrisk
