#pragma once

// The bytes spoken on a booted simulator's web inspector socket, as pure functions.
//
// Both ways the socket carries frames: a 4-byte big-endian length, then one property list of that
// many bytes, a dictionary {"__selector": "_rpc_…:", "__argument": {…}}. Frames we write are
// binary property lists; frames we read may be in any form the property-list reader knows.
//
//   std::string bytes = WebInspectorWire::frame("_rpc_forwardGetListing:",
//       {{"WIRApplicationIdentifierKey", PropertyList::string("PID:41")}});
//   received += chunk;
//   for (auto& event : WebInspectorWire::events(received)) ...   // complete frames taken off the front
//
// A page's inspector-protocol commands travel as JSON inside those frames: command() writes one,
// console() reads a page's console message into the journal's entry. socketPath() finds the
// daemon's socket of one simulator in a listing of its launchd's Unix sockets.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Devices/Web/WebInspectorEvent.h"
#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk::WebInspectorWire {

using Argument = std::vector<std::pair<std::string, PropertyList>>;

// The largest property list a frame may announce; one byte more and the reader gives up.
inline constexpr std::size_t maxFrame = 32 * 1024 * 1024;
inline constexpr std::string_view tooLargeText =
    "The simulator's web inspector sent a frame that is too large.";
inline constexpr std::string_view socketName = "com.apple.webinspectord_sim.socket";

inline constexpr std::size_t appNameLimit = 120;
inline constexpr std::size_t titleLimit = 300;
inline constexpr std::size_t urlLimit = 2000;

// One frame: the length and the binary property list of the message. Throws ControlError failed
// when the argument holds a value the property-list writer cannot keep whole (a string or key
// that is not UTF-8 or holds a NUL, a key given twice) or the list does not fit a frame.
std::string frame(std::string_view selector, Argument argument);

// Takes every complete frame off the front of `buffer` and returns their events in order; an
// incomplete frame stays in the buffer untouched, and a body that is no message is skipped. A
// header announcing more than maxFrame empties the buffer and throws ControlError failed
// (tooLargeText); the events of the same call are lost with it.
std::vector<WebInspectorEvent> events(std::string& buffer);

// The event of one message; `argument` is its "__argument" dictionary (anything else reads as an
// empty one).
WebInspectorEvent event(std::string_view selector, const PropertyList& argument);

// A command to a page, {"id", "method"} as JSON; for a target inside the page, wrapped in
// Target.sendMessageToTarget with the same id.
std::string command(std::int64_t id, std::string_view method, const std::optional<std::string>& target);

// The "message" member of a page's Console.messageAdded notification as a journal entry (sequence
// 0: the journal numbers it); nothing when it has no text.
std::optional<ControlWebConsoleEntry> console(const JSONValue& message);

// The web inspector socket of the simulator `udid` in `lsof` output: the first process with a file
// naming the UDID (in any case), and that process's first file ending in socketName.
std::optional<std::string> socketPath(std::string_view lsof, std::string_view udid);

} // namespace obrisk::WebInspectorWire
