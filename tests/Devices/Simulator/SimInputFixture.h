#pragma once

// A simulator whose runtime offers both input routes: the direct route's connection (scripted
// replies) and the legacy route's client and message functions.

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
    std::shared_ptr<FakeSimObject> device = std::make_shared<FakeSimObject>();
    std::shared_ptr<FakeMessageConnection> connection = std::make_shared<FakeMessageConnection>();
    std::shared_ptr<FakeIndigoFunctions> indigo = std::make_shared<FakeIndigoFunctions>();
    std::shared_ptr<FakeSimObject> client = std::make_shared<FakeSimObject>();
    std::shared_ptr<FakeSimObject> clientClass = std::make_shared<FakeSimObject>();
    SimRuntime runtime{platform};

    SimInputWorld() {
        for (const char* name : {"xpc_endpoint_create_mach_port_4sim", "xpc_connection_create_from_endpoint",
                                 "xpc_connection_enable_sim2host_4sim", "IOHIDEventCreateDigitizerEvent",
                                 "IOHIDEventCreateDigitizerFingerEvent", "IOHIDEventAppendEvent",
                                 "IndigoHIDMessageForTrackpadEventFromHIDEventRef",
                                 "IndigoHIDMessageForButton", "IndigoHIDMessageForHIDArbitrary"}) {
            platform.addSymbol(name);
        }
        device->returns("lookup:error:", SimValue(std::int64_t{digitizerPort}));
        platform.setConnection(digitizerPort, connection);
        platform.setIndigo(indigo);
        std::weak_ptr<FakeSimObject> self = client;
        client->method("initWithDevice:error:", [self](const SimValue::List&) {
            return SimCallResult{SimValue(std::shared_ptr<SimObject>(self.lock())), std::nullopt};
        });
        client->returns(SimHID::legacySendSelector, {});
        clientClass->returns("alloc", SimValue(std::shared_ptr<SimObject>(client)));
        platform.addClass(SimHID::legacyClientClass, clientClass);
    }

    // The legacy messages handed to the client, in order.
    std::vector<std::vector<std::uint8_t>> legacySent() const {
        std::vector<std::vector<std::uint8_t>> sent;
        for (const auto& arguments : client->argumentsOf(SimHID::legacySendSelector)) {
            sent.push_back(*arguments.at(0).asBytes());
        }
        return sent;
    }
};

} // namespace obrisk
