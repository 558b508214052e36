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
#include "Platform/Simulator/SimMessage.h"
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

// A message connection to a service inside the simulator (the direct input route).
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
    virtual void send(const SimMessage& message) = 0;
    // The reply handler runs once, on the platform's own thread; a cancelled connection answers
    // pending replies with an error.
    virtual void sendWithReply(const SimMessage& message, ReplyHandler reply) = 0;
    virtual void cancel() = 0;
};

// An input event built by the legacy route's functions; opaque to its users.
class SimHIDEvent {
public:
    virtual ~SimHIDEvent() = default;
};

// The fields of a digitizer (parent) event and of a finger (child) event of a legacy touch.
struct SimDigitizerEventFields {
    std::uint64_t time = 0;
    std::uint32_t transducer = 0;
    std::uint32_t index = 0;
    std::uint32_t identity = 0;
    std::uint32_t eventMask = 0;
    std::uint32_t buttonMask = 0;
    double x = 0, y = 0, z = 0;
    double tipPressure = 0;
    double barrelPressure = 0;
    bool range = false;
    bool touch = false;
    std::uint32_t options = 0;
};

struct SimFingerEventFields {
    std::uint64_t time = 0;
    std::uint32_t index = 0;
    std::uint32_t identity = 0;
    std::uint32_t eventMask = 0;
    double x = 0, y = 0, z = 0;
    double tipPressure = 0;
    double twist = 0;
    bool range = false;
    bool touch = false;
    std::uint32_t options = 0;
};

// The legacy input route's message builders. Messages are byte blocks whose size is what the
// allocator gave them; the sender may patch them in place before handing them to the client.
class SimIndigoFunctions {
public:
    using Message = std::vector<std::uint8_t>;

    virtual ~SimIndigoFunctions() = default;

    virtual std::shared_ptr<SimHIDEvent> createDigitizerEvent(const SimDigitizerEventFields& fields) = 0;
    virtual std::shared_ptr<SimHIDEvent> createDigitizerFingerEvent(const SimFingerEventFields& fields) = 0;
    virtual void appendEvent(SimHIDEvent& parent, const SimHIDEvent& child, std::uint32_t options) = 0;
    virtual std::optional<Message> messageForTrackpadEvent(const SimHIDEvent& event) = 0;
    virtual std::optional<Message> messageForButton(std::uint32_t code, std::uint32_t direction,
                                                    std::uint32_t target) = 0;
    virtual std::optional<Message> messageForHIDArbitrary(std::uint32_t target, std::uint32_t page,
                                                          std::uint32_t usage, std::uint32_t state) = 0;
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

    // The legacy route's six message functions; nothing when any of them cannot be reached.
    virtual std::shared_ptr<SimIndigoFunctions> indigoFunctions() = 0;
    // The platform's continuous host time (its absolute time unit).
    virtual std::uint64_t hostTime() const = 0;

    // Sends the first `message.size()` bytes as a message to the port named in the header, with a
    // send time-out; answers the platform's return code (0 for success).
    virtual int sendPortMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) = 0;
    // The platform's text for a return code of sendPortMessage.
    virtual std::string portErrorText(int code) const = 0;
};

} // namespace obrisk
