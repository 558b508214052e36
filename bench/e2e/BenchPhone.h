#pragma once

// A booted testbed phone of a benchmark's own in a private device set, a private home for the app
// that serves it (BenchChild.h), and this process's own ways to the phone's screen and input, for
// a peer that skips the app.
//
//   struct Road : BenchPhone { ... };          // bench.id, bench.environment, bench.framebuffer, ...

#include "BenchChild.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "TestbedBoot.h"

#include <memory>
#include <string>
#include <vector>

namespace obrisk {

struct BenchPhone {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Bench Phone");
    std::string id = "sim:" + device.udid;
    BenchHome home{id};
    std::vector<std::string> environment = home.environment(harness.environment());
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    std::shared_ptr<SimDevice> object = runtime.device(device.udid);
    std::shared_ptr<TestbedClient> daemon = platform.client(device.udid);
    std::unique_ptr<SimFramebuffer> framebuffer =
        std::make_unique<SimFramebuffer>(object, SimFramebuffer::Options{});
    std::unique_ptr<SimHID> hid = std::make_unique<SimHID>(runtime, object, SimHID::Options{});
};

} // namespace obrisk
