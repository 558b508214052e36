#pragma once

// The UI helper's element tree as the control protocol's nodes: a root window "e0" over the
// helper's windows, every node named "e<n>" in pre-order (unique within one reading), its frame as
// fractions of the screen clamped to the screen, and its role, label, value and interactivity from
// AndroidRole.
//
//   ControlNode root = AndroidTreeMapping::fromReply(body);   // ControlError failed when unreadable
//   ControlNode same = AndroidTreeMapping::root(tree);

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "EmulatorGRPC/AndroidUITree.h"

#include <cstdint>
#include <span>

namespace obrisk {

struct AndroidTreeMapping {
    static ControlNode root(const AndroidUITree& tree);
    // Reads the helper's tree reply; ControlError failed "The device helper sent an unreadable
    // tree." when it is no tree.
    static ControlNode fromReply(std::span<const std::uint8_t> body);
};

} // namespace obrisk
