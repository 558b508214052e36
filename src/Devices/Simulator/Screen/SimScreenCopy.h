#pragma once

// What text recognition reads of a simulator's screen: the surface its frame feed shows now, copied
// while the simulator leaves it alone, and the identity of that frame.
//
//   std::string frameID = SimScreenCopy::frameID(framebuffer);   // "<surface id>:<seed>:<frames>"
//   SimScreenCopy::Snapshot copy = SimScreenCopy::take(framebuffer);   // throws ControlError
//
// A copy during which the simulator wrote the surface (its seed moved) is taken again, 2 ms later on
// the framebuffer's clock, up to six times. Any thread.

#include "Devices/Simulator/Screen/SimFramebuffer.h"

#include <string>

namespace obrisk {

namespace SimScreenCopy {

struct Snapshot {
    std::string frameID;
    SimFrameImage image;
};

// Throws ControlError unavailable when no surface is shown.
std::string frameID(SimFramebuffer& framebuffer);
// A copy whose seed did not change while it was taken; throws ControlError.
Snapshot take(SimFramebuffer& framebuffer);

} // namespace SimScreenCopy

} // namespace obrisk
