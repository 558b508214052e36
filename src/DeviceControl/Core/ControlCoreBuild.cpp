#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Screen/ScreenText.h"

#include <unistd.h>

namespace obrisk {

namespace {

constexpr std::size_t maxLabelCharacters = 80;

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) {
        return 4;
    }
    if (lead >= 0xe0) {
        return lead < 0xf0 ? 3 : 1;
    }
    if (lead >= 0xc0) {
        return 2;
    }
    return 1;
}

// Code point of a well-formed sequence, or -1.
long codePoint(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
    case 1:
        return byte(0) < 0x80 ? byte(0) : -1;
    case 2:
        return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    case 3:
        return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
               (byte(3) & 0x3f);
    }
}

// Characters that would let a name rewrite how the prompt reads: C0 and C1 controls, DEL, and the
// bidirectional overrides and isolates that reorder the text around them.
bool isHidden(long point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x200e || point == 0x200f;
}

} // namespace

// The name an agent gives itself, as shown to the person: without control characters, at most 80
// characters as a person counts them (a letter with its accents, a flag, a family emoji is one).
// (The reader has already checked that the text is valid UTF-8.)
std::string controlClientName(std::string_view given) {
    std::string visible;
    for (std::size_t i = 0; i < given.size();) {
        std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(given[i])), given.size() - i);
        std::string_view sequence = given.substr(i, length);
        i += length;
        long point = codePoint(sequence);
        if (point >= 0 && !isHidden(point)) {
            visible.append(sequence);
        }
    }
    auto characters = screentext::graphemes(visible);
    if (characters.size() <= maxLabelCharacters) {
        return visible;
    }
    const auto& last = characters[maxLabelCharacters - 1];
    return visible.substr(0, static_cast<std::size_t>(last.data() + last.size() - visible.data()));
}

void ControlCore::storeHelloName(ControlClientID client, const ControlArgs& args) {
    auto given = args.optionalString("client");
    if (!given) {
        return;
    }
    std::string name = controlClientName(*given);
    if (!name.empty()) {
        clients_[client].name = std::move(name);
        clients_[client].named = true;
    }
}

ControlReply ControlCore::helloReply() const {
    JSONObject reply{
        {"protocol", JSONValue(1)},
        {"tools", JSONValue(static_cast<std::int64_t>(ControlTools::names().size()))},
        {"pid", JSONValue(static_cast<std::int64_t>(::getpid()))},
    };
    if (buildPolicy_.build) {
        reply["build"] = JSONValue(*buildPolicy_.build);
    }
    return ControlReply{JSONValue(std::move(reply)), {}};
}

ControlReply ControlCore::replaceReply(ControlClientID client) const {
    auto refusal = [](std::string reason) {
        return ControlReply{
            JSONValue(JSONObject{{"replaced", JSONValue(false)}, {"reason", JSONValue(std::move(reason))}}),
            {}};
    };
    if (!buildPolicy_.replace) {
        return refusal("It was opened by a person, so it stays open. Quit it and retry.");
    }
    // holders_ is ordered by id, so the first one found is the smallest.
    for (const auto& [device, holder] : holders_) {
        std::optional<ControlClientID> user = activeClient(holder);
        if (!user) {
            continue;
        }
        if (*user != client) {
            return refusal("Another agent is using " + device +
                           ", so the helper stays until that agent is done. Retry after that.");
        }
    }
    std::string own = std::to_string(client);
    for (const auto& request : pool_.requests()) {
        if (request.owner != own) {
            return refusal("Another agent is waiting for a device, so the helper stays until that agent is "
                           "done. Retry after "
                           "that.");
        }
    }
    buildPolicy_.replace();
    return ControlReply{JSONValue(JSONObject{{"replaced", JSONValue(true)}}), {}};
}

} // namespace obrisk
