#pragma once

// The shared rules of the six web tools: their names, the sentence for a tool a device kind lacks,
// the check of addresses to open, and the size bound of an evaluated value.
//
//   ControlWeb::reason("device_web_eval", ControlDeviceKind::simulator);
//       // "simulator has no verified device_web_eval implementation."
//   std::string url = ControlWeb::pageURL("HTTPS://shop.test/");   // or ControlInvalid
//   JSONValue shown = ControlWeb::bounded(value, 16384);           // {"type","value"} or a preview

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlWebTypes.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace obrisk::ControlWeb {

inline constexpr std::int64_t maxExpression = 20000;
inline constexpr std::int64_t defaultResultBytes = 16384;
inline constexpr std::int64_t maxResultBytes = 262144;
// The longest edge of a page's picture when the call asks for none: the visible page, or the whole.
inline constexpr std::int64_t defaultScreenshotEdge = 960;
inline constexpr std::int64_t fullPageScreenshotEdge = 4096;

const std::set<std::string, std::less<>>& tools();
std::string reason(std::string_view tool, ControlDeviceKind kind);
// The sentence for a device whose web tools are missing: "<kind> has no web pages here.".
std::string noPages(ControlDeviceKind kind);
// The address as given when it is an absolute http or https URL with a host; otherwise
// ControlInvalid "url must be an absolute http or https URL. Use device_open_url for app links.".
std::string pageURL(std::string_view text);
// {"type", "value"} when the value's JSON text has at most `maxBytes` bytes; else {"type",
// "truncated": true, "bytes": the full count, "preview": the first `maxBytes` bytes, a character
// cut at the end shown as U+FFFD}.
JSONValue bounded(const ControlWebValue& value, std::int64_t maxBytes);

} // namespace obrisk::ControlWeb
