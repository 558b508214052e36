/*
 * Sorts relay frames by their JSON type and, for a few types, by one payload field. Both
 * directions and the welcome check share one parse step, which yields nothing unless the bytes are
 * a JSON object with a text type. An upward frame becomes a request to record, an identity, a
 * plain relay or a drop. A downward frame gets a yes or no, after a cheap test of its first bytes.
 * No state is kept between calls.
 */
#include "BridgeFrames.h"

#include "PayloadValues.h"

#include <array>
#include <optional>

namespace obrisk::BridgeFrames {

namespace {

using PayloadValues::member;

// The parts of a frame that decide: its type and, when it is an object, its payload.
struct Frame {
    JSONValue document;
    std::string type;
    // Into `document`'s members, which stay where they are when the frame moves.
    JSONObject* payload = nullptr;
};

// A payload that is missing or not an object does not fail the parse; it leaves the pointer null,
// so callers must test it.
std::optional<Frame> parse(std::string_view bytes) {
    Frame frame;
    try {
        frame.document = JSONValue::parse(bytes);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
    JSONObject* object = frame.document.asObject();
    const std::string* type = object ? PayloadValues::string(member(*object, "type")) : nullptr;
    if (!type) {
        return std::nullopt;
    }
    frame.type = *type;
    if (auto payload = object->find("payload"); payload != object->end()) {
        frame.payload = payload->second.asObject();
    }
    return frame;
}

// Without a text kind the answer is false, so such a control frame is dropped upward but allowed
// downward.
bool pausedAtBreakpoint(const JSONObject* payload) {
    const std::string* kind = payload ? PayloadValues::string(member(*payload, "kind")) : nullptr;
    return kind && *kind == "breakpoint.paused";
}

// Matched byte for byte: a frame with a space after the brace misses here, is parsed, and is then
// refused by its type.
constexpr std::array<std::string_view, 5> replayPrefixes = {
    R"({"type":"request")", R"({"type":"span")", R"({"type":"console")", R"({"type":"performance")",
    R"({"type":"storage")"};

bool isReplay(std::string_view bytes) {
    for (std::string_view prefix : replayPrefixes) {
        if (bytes.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

Upward upward(std::string_view bytes) {
    auto frame = parse(bytes);
    if (!frame) {
        return Drop{};
    }
    const std::string_view type = frame->type;
    if (type == "request") {
        if (frame->payload) {
            return Request{std::move(*frame->payload)};
        }
        return Drop{};
    }
    if (type == "runtime.hello") {
        // The role must be exactly "runtime"; a hello with the role "controller", like probeHello,
        // is dropped.
        const std::string* role =
            frame->payload ? PayloadValues::string(member(*frame->payload, "role")) : nullptr;
        if (role && *role == "runtime") {
            return Hello{NetworkPeerIdentity::fromHello(*frame->payload)};
        }
        return Drop{};
    }
    for (std::string_view relayed :
         {"span", "console", "performance", "storage", "runtime.snapshot", "control.result"}) {
        if (type == relayed) {
            return Relay{};
        }
    }
    if (type == "control" && pausedAtBreakpoint(frame->payload)) {
        return Relay{};
    }
    return Drop{};
}

bool allowsDownward(std::string_view bytes) {
    if (isReplay(bytes)) {
        return false;
    }
    auto frame = parse(bytes);
    if (!frame) {
        return false;
    }
    if (frame->type == "runtime.welcome" || frame->type == "control.request") {
        return true;
    }
    if (frame->type == "control") {
        return !pausedAtBreakpoint(frame->payload);
    }
    return false;
}

bool isWelcome(std::string_view bytes) {
    const auto frame = parse(bytes);
    return frame && frame->type == "runtime.welcome";
}

} // namespace obrisk::BridgeFrames
