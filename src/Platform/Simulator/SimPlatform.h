#pragma once

// The seam to the simulator runtime. Everything the simulator code needs of the platform's private
// simulator services goes through these interfaces, so the code above them runs unchanged against
// the testbed simulator (TestbedSimPlatform) or an in-process scripted fake (FakeSimPlatform).
//
// Runtimes differ in what they carry: a missing service, method or function reads as "not there"
// (a null, a nothing, a false), never as a throw, and the callers turn a gap into a message for the
// person.
//
//   SimPlatform& platform = ...;
//   if (auto started = platform.serviceContext(developerDir); started && started->context) {
//       for (const auto& device : started->context->devices()) { ... }
//   }
//
// Light header: standard library only.

#include "Platform/Simulator/SimDevice.h"
#include "Platform/Simulator/SimInput.h"
#include "Platform/Simulator/SimScreen.h"
#include "Platform/Simulator/SimValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The runtime's service context for one developer directory.
class SimServiceContext {
public:
    virtual ~SimServiceContext() = default;

    // The devices of the default device set; none when the context has no default set.
    virtual std::vector<std::shared_ptr<SimDevice>> devices() = 0;
};

// The answer to starting the service context: a context, or none and the reason when one was given.
struct SimServiceStart {
    std::shared_ptr<SimServiceContext> context;
    std::optional<std::string> error;
};

// A connection to the remote HID service inside the simulator (the direct input route): input
// events in types, and barriers answered once everything sent before them was taken.
class SimMessageConnection {
public:
    enum class Event { interrupted, invalidated, other };
    using EventHandler = std::function<void(Event)>;
    // Told whether the reply was an error (true) or a real answer (false).
    using ReplyHandler = std::function<void(bool isError)>;

    virtual ~SimMessageConnection() = default;

    // Connection events arrive on the platform's own thread.
    virtual void setEventHandler(EventHandler handler) = 0;
    virtual void activate() = 0;
    virtual void send(const SimInput& input) = 0;
    // The reply handler runs once, on the platform's own thread; a cancelled connection answers
    // pending replies with an error.
    virtual void sendBarrier(ReplyHandler reply) = 0;
    virtual void cancel() = 0;
};

// The process-wide side of the simulator runtime.
class SimPlatform {
public:
    virtual ~SimPlatform() = default;

    // The platform's view of an environment variable (DEVELOPER_DIR).
    virtual std::optional<std::string> environment(std::string_view name) const = 0;
    // The stored destination of a symbolic link, not resolved further; nothing when it cannot be read.
    virtual std::optional<std::string> readLink(const std::string& path) const = 0;
    virtual bool isFile(const std::string& path) const = 0;
    // Loads a framework binary with immediate binding and global symbols; false when it does not load.
    virtual bool loadLibrary(const std::string& path) = 0;
    // The shared service context for `developerDir`; nothing when this runtime has no simulator
    // service at all.
    virtual std::optional<SimServiceStart> serviceContext(const std::string& developerDir) = 0;

    // Whether the three simulator-to-host functions of the direct input route are there.
    virtual bool hasDirectInputRoute() const = 0;
    // Those three functions in one step: an endpoint for the port, a connection from it, enabled
    // for simulator-to-host use. Nothing when the endpoint or the connection is missing.
    virtual std::shared_ptr<SimMessageConnection> connectionForPort(std::uint32_t port) = 0;

    // Whether the legacy route's six message functions are there (its devices' clients need them).
    virtual bool hasLegacyInputRoute() const = 0;

    // Sends the first `message.size()` bytes as a message to the port named in the header, with a
    // send time-out; answers the platform's return code (0 for success).
    virtual int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) = 0;
    // The platform's text for a return code of sendPortMessage.
    virtual std::string portErrorText(int code) const = 0;
};

} // namespace obrisk
