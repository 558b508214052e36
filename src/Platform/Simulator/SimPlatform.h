#pragma once

// The seam to the simulator runtime. Everything the simulator code needs of the platform's private
// simulator services goes through these interfaces, so the code above them runs unchanged against
// the testbed simulator (TestbedSimPlatform) or an in-process scripted fake (FakeSimPlatform).
//
// The platform is reached the way its private services are: objects are asked whether they answer
// a selector before anything is called on them, properties are read by key, methods are called by
// selector with an error slot, free functions are looked up by name. Nothing here throws for a
// missing selector or symbol: the callers test first and turn a gap into a message for the person.
//
//   SimPlatform& platform = ...;
//   auto serviceClass = platform.classNamed("SimServiceContext");
//   if (serviceClass && serviceClass->responds("sharedServiceContextForDeveloperDir:error:")) {
//       SimCallResult context = serviceClass->call("sharedServiceContextForDeveloperDir:error:", {dir});
//   }
//   SimValue state = simValue(*device, "state");   // nothing when the device lacks the property
//
// Light header: standard library only.

#include "Platform/Simulator/SimMessage.h"
#include "Platform/Simulator/SimValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace obrisk {

// One object of the simulator runtime: a service context, a device set, a device, an IO client,
// a display port or its descriptor, a class.
class SimObject {
public:
    virtual ~SimObject() = default;

    // Whether the object answers `selector` (a method or a property name).
    virtual bool responds(std::string_view selector) const = 0;
    // Whether the object's class carries an implementation of `selector`.
    virtual bool implements(std::string_view selector) const { return responds(selector); }
    // The key-value read of a property. Only asked after responds(key) said yes.
    virtual SimValue read(std::string_view key) const = 0;
    // Calls the implementation of `selector` with `arguments`, passing an empty error slot where the
    // selector has one. Only asked after responds() and implements() said yes.
    virtual SimCallResult call(std::string_view selector, const SimValue::List& arguments) = 0;
};

// The guarded key-value read: the property's value when the object answers `key`, else nothing.
// Never throws for a key that the object lacks.
SimValue simValue(const SimObject& object, std::string_view key);

// A shared frame surface: 32-bit pixels that the simulator writes and readers copy while it is
// locked. The seed changes whenever the simulator writes the surface.
class SimSurface {
public:
    virtual ~SimSurface() = default;

    virtual std::uint32_t surfaceID() const = 0;
    virtual std::uint32_t seed() const = 0;
    virtual std::size_t width() const = 0;
    virtual std::size_t height() const = 0;
    virtual std::size_t bytesPerRow() const = 0;
    // A four-character code, first character in the most significant byte ('BGRA').
    virtual std::uint32_t pixelFormat() const = 0;

    // Read-only lock; false when the surface cannot be locked (then nothing may be read).
    virtual bool lockReadOnly() = 0;
    virtual void unlockReadOnly() = 0;
    // The first byte of the pixels; valid only while locked.
    virtual const std::uint8_t* baseAddress() const = 0;

    static constexpr std::uint32_t bgra = 0x42475241; // 'BGRA'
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
    // A class of the runtime by name; its class methods are called on the returned object.
    virtual std::shared_ptr<SimObject> classNamed(std::string_view name) const = 0;
    // Whether a function of that name is in the process's global symbol space.
    virtual bool hasSymbol(std::string_view name) const = 0;

    // The three simulator-to-host functions of the direct route in one step: an endpoint for the
    // port, a connection from it, enabled for simulator-to-host use. Nothing when the endpoint or
    // the connection is missing.
    virtual std::shared_ptr<SimMessageConnection> connectionForPort(std::uint32_t port) = 0;

    // The legacy route's six message functions; nothing when they cannot be reached.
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
