#pragma once

// A booted testbed phone of a benchmark's own in a private device set, and a private home for the
// app that serves it (BenchChild.h), with the environment of the app and its clients.
//
//   struct Road : BenchDevice { ... };          // bench.id, bench.home, bench.environment

#include "BenchChild.h"
#include "TestbedBoot.h"

#include <string>
#include <vector>

namespace obrisk {

struct BenchDevice {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Bench Phone");
    std::string id = "sim:" + device.udid;
    BenchHome home{id};
    std::vector<std::string> environment = home.environment(harness.environment());
};

} // namespace obrisk
