#pragma once

// A clone of a testbed simulator, made as a clone of a simulator is: a new shut-down device of the
// same type and runtime whose data is a copy of the source's, with links copied as links. Like a
// clone made while its source was in use, it keeps one link into the source's data
// ("Library/ClonedFrom"), so the clone audit has something to find and repair.
//
//   TestbedDevice copy = obrisk::testbed::cloneDevice(set, source, "Clone of Phone");

#include "Platform/Simulator/TestbedDeviceSet.h"

#include <string>

namespace obrisk::testbed {

// The source must be shut down; throws std::runtime_error otherwise and when copying fails (the
// half-made clone is removed again).
TestbedDevice cloneDevice(const TestbedDeviceSet& set, const TestbedDevice& source, const std::string& name);

} // namespace obrisk::testbed
