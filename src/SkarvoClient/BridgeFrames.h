#pragma once

// The frames of the relay wire: one WebSocket text message holding one JSON object, of which only
// "type" (compared exactly) and "payload" (an object) are read. The relay looks at every frame it
// passes between the runtime in the app and the hub, but never changes, answers or keeps one: these
// functions only decide. Malformed frames are no error: they are dropped upward and refused downward.
//
//   auto kind = BridgeFrames::upward(message);            // from the device
//   if (BridgeFrames::allowsDownward(message)) send(...);  // from the hub
//
// "control" frames travel one way by kind: a paused-at-breakpoint notice only upward, every other
// control message only downward.

#include "NetworkPeerIdentity.h"
#include "Runtime/JSONValue.h"

#include <string_view>
#include <variant>

namespace obrisk::BridgeFrames {

// A captured exchange to record, carrying the frame's payload.
struct Request {
    JSONObject payload;
    friend bool operator==(const Request&, const Request&) = default;
};
// The runtime's hello: who is sending.
struct Hello {
    NetworkPeerIdentity identity;
    friend bool operator==(const Hello&, const Hello&) = default;
};
// Pass on unchanged, nothing to record.
struct Relay {
    friend bool operator==(const Relay&, const Relay&) = default;
};
// Do not pass on.
struct Drop {
    friend bool operator==(const Drop&, const Drop&) = default;
};
using Upward = std::variant<Request, Hello, Relay, Drop>;

// The one frame this system writes on the wire itself: the hub probe's hello.
inline constexpr std::string_view probeHello =
    R"({"type":"runtime.hello","payload":{"role":"controller","runtime":"unknown","capabilities":[],"protocolVersion":1}})";

// What to do with a frame that came up from the device.
Upward upward(std::string_view bytes);
// Whether a frame that came down from the hub may go on to the device. Telemetry the hub echoes
// back (requests, spans, console lines, performance and storage samples) is refused by its first
// bytes, before any parsing.
bool allowsDownward(std::string_view bytes);
// Whether a frame from the hub is its runtime.welcome: the hub's answer to a runtime's hello.
bool isWelcome(std::string_view bytes);

} // namespace obrisk::BridgeFrames
