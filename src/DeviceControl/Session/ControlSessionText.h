#pragma once

// Text a session reads from its device's picture, never the picture from before the last input:
// the screen's text, a text target settled on before it is tapped, and the text verbs (read, find,
// tap and wait for text). Confined to the session's strand.
//
//   ControlOCRResult text = co_await reader.capture(options, meter, 250ms, context);
//   if (!text.postdatesInput) { ... the input has not shown within 250 ms ... }

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Screen/ControlOCR.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace obrisk {

class ControlMeter;
class ControlSessionActing;
class ControlSessionCalls;
class DeviceController;
struct ControlSessionState;

class ControlSessionText {
public:
    ControlSessionText(std::shared_ptr<DeviceController> controller, Clock& clock,
                       const ControlSessionCalls& calls, ControlSessionActing& acting,
                       ControlSessionState& state)
        : controller_(std::move(controller)), clock_(clock), calls_(calls), acting_(acting), state_(state) { }
    ControlSessionText(const ControlSessionText&) = delete;
    ControlSessionText& operator=(const ControlSessionText&) = delete;

    // "device_ocr", "device_find_text" and "device_tap_text".
    boost::asio::awaitable<ControlReply> call(std::string tool, ControlArgs args, ControlMeter& meter,
                                              CallContext context);

    // Reads the screen's text, but not the picture from before the last input: while input is
    // pending and the device still shows the pre-input frame, re-reads every 20 ms until `bound` has
    // passed since the input, then answers with postdatesInput false. Refuses while draining.
    boost::asio::awaitable<ControlOCRResult> capture(ControlOCROptions options, ControlMeter& meter,
                                                     Clock::Duration bound, CallContext context);
    // The match at `index` of the query in reading order, once it holds still after pending input
    // (missing for up to 1 s, moving for up to 2 s); with no input pending, at once or notFound.
    boost::asio::awaitable<std::pair<ControlOCRResult, ControlTextBlock>>
    settledTarget(std::string query, ControlTextMatch mode, std::int64_t index, ControlOCROptions options,
                  ControlMeter& meter, CallContext context);
    // "device_wait" for text (arguments with "text" or "query" and no "selector"): polls the picture
    // until the text is present (or absent), or times out.
    boost::asio::awaitable<ControlReply> wait(ControlArgs args, ControlMeter& meter, CallContext context);

private:
    // The body of device_tap_text: settle on the target, then tap the centre of its box.
    boost::asio::awaitable<JSONValue> tap(std::string query, ControlTextMatch mode, std::int64_t index,
                                          ControlOCROptions options, ControlMeter& meter,
                                          CallContext context);

    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    const ControlSessionCalls& calls_;
    ControlSessionActing& acting_;
    ControlSessionState& state_;
};

} // namespace obrisk
