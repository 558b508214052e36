#pragma once

// What the control core asks of the session that serves one leased device. The core creates a
// session when a device becomes held, hands it every device call of the holding client, and lets
// the device go through it: drain, stop a recording, restore the conditions the session changed.
// The concrete session implements this interface; tests put fakes in its place through the
// factory the core is given.
//
// Every awaitable runs on the session's own executor, so the core stays free while a device call
// or a teardown step waits.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ControlMeter;
class DeviceController;
struct ControlDevice;

class ControlSessionInterface {
public:
    // Tool name -> the reason it is not offered.
    using Reasons = std::map<std::string, std::string, std::less<>>;

    virtual ~ControlSessionInterface() = default;

    // Carries out one catalogue tool on the device. While draining it fails at once with
    // unavailable "This device is being closed."; otherwise the call counts as running until it
    // ends. An `unsupported` failure is remembered in learnedUnsupported under the method; a call
    // whose meter gained recoveries answers with "recovered": true; device_find and device_wait
    // carry the session's screen warning. The meter outlives the awaitable.
    virtual boost::asio::awaitable<ControlReply> call(std::string method, ControlArgs args,
                                                      ControlMeter& meter, CallContext context) = 0;

    // The device_info reply: the record with the session's live facts and applied settings.
    virtual boost::asio::awaitable<ControlReply>
    info(ControlDevice device, ControlMeter& meter, std::optional<ControlArgs> args, CallContext context) = 0;

    // Refuses new calls from now on and waits up to `patience` (on the session's clock) for the
    // running ones; true when none is running any more. Never clears the draining flag itself.
    virtual boost::asio::awaitable<bool> drain(Clock::Duration patience) = 0;
    // Takes calls again: the core resumes a lingering session for its owner.
    virtual boost::asio::awaitable<void> endDraining() = 0;
    // Stops a running screen recording; false only when that stop failed.
    virtual boost::asio::awaitable<bool> stopIfRecording(ControlMeter& meter) = 0;
    // Puts back the device conditions and preferences the session changed; may fail.
    virtual boost::asio::awaitable<void> restoreConditions(ControlMeter& meter) = 0;

    // The messages of the `unsupported` failures this session has seen, by tool name.
    virtual boost::asio::awaitable<Reasons> learnedUnsupported() = 0;
    // What the controller declares it does not offer: the utility tools it lacks, then the web
    // tools it lacks, then its own declarations, a later reason replacing an earlier one.
    virtual boost::asio::awaitable<Reasons> declaredUnsupported() = 0;
    // Whether the controller can change device conditions (network, location, ...).
    virtual bool offersDeviceConditions() const = 0;

    virtual ControlDeviceKind kind() const = 0;
    virtual std::shared_ptr<DeviceController> controller() const = 0;
};

// Makes the session of a device that has just become held: its id, its kind, the controller the
// host's lease returned, and the clock the core runs on.
using ControlSessionFactory = std::function<std::shared_ptr<ControlSessionInterface>(
    std::string deviceID, ControlDeviceKind kind, std::shared_ptr<DeviceController> controller,
    Clock& clock)>;

} // namespace obrisk
