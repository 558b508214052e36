#pragma once

// The reading tools of a session: looking at the device and its apps without acting on the screen
// (screenshot, element tree, find, wait, logs, clipboard, apps, the app in front, recordings) and
// the device information. None of them takes the gate, so they may run while an acting call of the
// same session waits for the device. Confined to the session's strand.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Session/ControlWaitState.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ControlMeter;
class ControlSessionCalls;
class ControlSessionText;
class ControlSessionTrees;
class DeviceController;
struct ControlSessionState;

class ControlSessionReading {
public:
    ControlSessionReading(std::shared_ptr<DeviceController> controller, Clock& clock,
                          ControlSessionCalls& calls, ControlSessionTrees& trees, ControlSessionText& text,
                          ControlSessionState& state)
        : controller_(std::move(controller)), clock_(clock), calls_(calls), trees_(trees), text_(text),
          state_(state) { }
    ControlSessionReading(const ControlSessionReading&) = delete;
    ControlSessionReading& operator=(const ControlSessionReading&) = delete;

    // One reading tool; any other name is refused as "<name> is not a tool.".
    boost::asio::awaitable<ControlReply> call(std::string tool, ControlArgs args, ControlMeter& meter,
                                              CallContext context);
    // The device_info reply: the record, the controller's live facts and, on request, the settings
    // this session applied. The call's stop ends the device's reads.
    boost::asio::awaitable<ControlReply> deviceInformation(ControlDevice device, ControlMeter& meter,
                                                           std::optional<ControlArgs> args,
                                                           CallContext context = {});

    // Reads the tree every `poll` until an element matches `selector` (present: that reading is
    // published) or none does (absent); at least one reading, even with no time to wait. Fails
    // timedOut "<summary> was not <state> within <ms> ms." once `timeout` has passed.
    boost::asio::awaitable<JSONValue> wait(ControlSelector selector, ControlWaitState state,
                                           Clock::Duration timeout, Clock::Duration poll, ControlMeter& meter,
                                           CallContext context);

private:
    // "device_screenshot": the picture as the binary part; with "path", a full-resolution copy
    // saved there first.
    boost::asio::awaitable<ControlReply> screenshot(ControlArgs args, ControlMeter& meter,
                                                    CallContext context);
    // While a screenshot is owed the frame after the last input: until the device shows a frame
    // other than the one shown once that input was sent, at most 0.25 s after it.
    boost::asio::awaitable<void> awaitFrameAfterInput(ControlMeter& meter, const CallContext& context);
    // "device_snapshot": the element tree, published; read from the picture when the tree shows only
    // the status bar or its reader refuses or times out.
    boost::asio::awaitable<ControlReply> snapshot(ControlArgs args, ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> find(ControlArgs args, ControlMeter& meter, CallContext context);
    // "device_wait": the text wait for text alone, otherwise the selector wait.
    boost::asio::awaitable<ControlReply> waitCall(ControlArgs args, ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlReply> logs(ControlArgs args, ControlMeter& meter, CallContext context);

    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    ControlSessionCalls& calls_;
    ControlSessionTrees& trees_;
    ControlSessionText& text_;
    ControlSessionState& state_;
};

} // namespace obrisk
