#pragma once

// A simulator whose runtime offers both input routes: the direct route's connection (scripted
// replies) and the legacy route's client.

#include "Devices/Simulator/Input/SimDTUHID.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <memory>

namespace obrisk {

struct SimInputWorld {
    static constexpr std::uint32_t digitizerPort = 0x2a03;

    FakeSimPlatform platform;
    FakeSimRuntime runtimeWorld = FakeSimRuntime::install(platform, "/Dev");
    std::shared_ptr<FakeSimDevice> device = std::make_shared<FakeSimDevice>();
    std::shared_ptr<FakeMessageConnection> connection = std::make_shared<FakeMessageConnection>();
    std::shared_ptr<FakeSimHIDClient> client = std::make_shared<FakeSimHIDClient>();
    SimRuntime runtime{platform};

    SimInputWorld() {
        platform.setDirectInputRoute(true);
        device->returns(SimDeviceMethod::lookup, SimValue(std::int64_t{digitizerPort}));
        platform.setConnection(digitizerPort, connection);
        platform.setLegacyInputRoute(true);
        device->setLegacyHIDClient(client);
    }

    // The legacy events handed to the client, in order.
    std::vector<SimInput> legacySent() const { return client->sent(); }
};

} // namespace obrisk
