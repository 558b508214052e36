#pragma once

// The page messages: one JSON object per WebSocket text message, named by its "type". The app
// builds the outbound ones (absent values left out, never null) and reads the page's messages into
// one WebInbound, dropping any message it cannot decode. WebInput turns values from the page into
// device actions within fixed limits.
//
//   auto message = WebInbound::decode(text);     // nullopt: drop it silently
//   if (auto gesture = WebInput::gesture(message->samples)) ...
//   send(WebOutbound::failure("Not allowed."));
//
// Light header.

#include "App/Web/WebCodec.h"
#include "App/Web/WebDevice.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// What the page may be told of an agent working on a device.
struct WebAgentStatus {
    std::string device;
    std::string client;
    std::optional<std::string> action;
    std::optional<UnitPoint> point;

    JSONValue toJSON() const;
    bool operator==(const WebAgentStatus&) const = default;
};

// One element as the page gets it; `label` is the element's label, else its value.
struct WebTreeNode {
    std::int64_t i = 0;
    std::string role;
    std::optional<std::string> label;
    std::optional<std::string> id;
    double x = 0, y = 0, w = 0, h = 0;
    bool on = false;

    JSONValue toJSON() const;
};

namespace WebOutbound {

JSONValue devices(const std::vector<WebDevice>& rows);
JSONValue state(std::string_view phase, const std::optional<std::string>& device, std::string_view driver,
                std::optional<WebCodec> codec, const std::optional<WebAgentStatus>& agent);
JSONValue tree(std::int64_t snapshot, const std::vector<WebTreeNode>& nodes);
JSONValue selected(std::int64_t snapshot, std::int64_t index, const ControlSelector& selector);
JSONValue promptSent(std::string_view id);
JSONValue failure(std::string_view message);

// The text of one message, or nothing when a number in it is not finite (such a message is not sent).
std::optional<std::string> encoded(const JSONValue& message);

} // namespace WebOutbound

struct WebInbound {
    struct Sample {
        double x = 0, y = 0;
        std::optional<double> x2, y2;
        std::int64_t t = 0;
    };

    std::string type;
    std::optional<std::string> device;
    std::optional<WebCodec> codec;
    std::optional<std::vector<Sample>> samples;
    std::optional<ControlKey> key;
    std::optional<std::string> text;
    std::optional<std::int64_t> snapshot;
    std::optional<std::int64_t> index;
    std::optional<double> x, y;
    std::optional<std::string> request;
    std::optional<bool> paused;

    // Nothing unless the text is one JSON object with a string "type" and every known key either
    // absent, null or of its type (a codec or key outside its list fails too). Unknown keys are ignored.
    static std::optional<WebInbound> decode(std::string_view text);
};

namespace WebInput {

inline constexpr std::size_t maxSamples = 1200;
inline constexpr std::int64_t maxGestureMilliseconds = 30000;
inline constexpr std::size_t maxTypedBytes = 4096;
inline constexpr std::size_t maxRequestCharacters = 4000;

// Nothing when the samples are absent, empty, too many, not finite, or their times go back or
// run past 30 s; coordinates are clamped to the screen.
std::optional<ControlGesture> gesture(const std::optional<std::vector<WebInbound::Sample>>& samples);
std::optional<UnitPoint> unit(double x, double y);
std::optional<std::string> typedText(const std::optional<std::string>& text);
// Drops control, format and other invisible characters (tab and line feed stay), trims, and
// refuses an empty or over-long result.
std::optional<std::string> request(const std::optional<std::string>& text);

} // namespace WebInput

} // namespace obrisk
