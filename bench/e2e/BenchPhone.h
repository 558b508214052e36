#pragma once

// A benchmark's own booted testbed phone and the app's home (BenchDevice.h), with this process's
// own ways to the phone's screen and input, for a peer that skips the app.
//
//   struct Road : BenchPhone { ... };          // bench.id, bench.environment, bench.framebuffer, ...

#include "BenchDevice.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"

#include <memory>
#include <string>
#include <vector>

namespace obrisk {

struct BenchPhone : BenchDevice {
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
