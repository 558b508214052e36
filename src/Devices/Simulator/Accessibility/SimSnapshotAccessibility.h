#pragma once

// The accessibility service of a simulator device that hands out whole element lists, as the
// testbed simulator's devices do: the accessibility snapshot gives the elements of the application
// in front (no process id) or of the application with a process id, as a flat pre-order list with
// child indices, and enabling accessibility turns it on in the apps. Each request for an
// application takes a fresh list, so one walk reads one screen.
//
//   auto channel = SimSnapshotAccessibility::channel(device);   // null when the device has no lists

#include "Devices/Simulator/Accessibility/SimAccessibilityModelService.h"
#include "Platform/Simulator/SimPlatform.h"

#include <memory>
#include <optional>

namespace obrisk::SimSnapshotAccessibility {

// Null when the device does not offer the snapshot.
std::shared_ptr<SimAccessibilityChannel> channel(const std::shared_ptr<SimDevice>& device,
                                                 Clock& clock = Clock::live());

// The application of one snapshot answer ({bundle, pid, elements}); nothing for no answer or one
// that is not a list of elements under an application. Child indices that do not point further down
// the list are dropped, so a malformed list can never make a cycle. The texts are moved out of the
// answer, which the model takes whole.
std::optional<SimAXModelApplication> application(SimValue snapshot);

} // namespace obrisk::SimSnapshotAccessibility
