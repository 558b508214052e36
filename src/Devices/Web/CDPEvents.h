#pragma once

// DevTools events as this system's records, and the small text rules both kinds of web inspection
// share: a remote object as one line, an exception as one line, console level names, URLs cut for
// display. Also the two readers of command replies the web tools need: an evaluated value and the
// clip of a full-page screenshot. Pure functions.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Runtime/JSONValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace obrisk {

namespace CDPEvents {

struct Started {
    std::string id;
    ControlWebRequest request;
    double at = 0;
    std::optional<std::int64_t> redirect;
    bool operator==(const Started&) const = default;
};
struct Response {
    std::string id;
    std::int64_t status = 0;
    std::optional<std::string> mimeType;
    std::optional<std::string> type;
    // The body's length as the answer announced it (Content-Length), the bytes of its head, and when
    // the answer arrived: a body whose announced bytes have all arrived is a finished request, even
    // when the browser never reports the end (a page that never reads an uncached body).
    std::optional<std::int64_t> bodyLength;
    std::int64_t headBytes = 0;
    double at = 0;
    bool operator==(const Response&) const = default;
};
// Bytes of a body as they arrived.
struct Received {
    std::string id;
    std::int64_t bytes = 0;
    double at = 0;
    bool operator==(const Received&) const = default;
};
struct Finished {
    std::string id;
    std::optional<std::int64_t> bytes;
    double at = 0;
    bool operator==(const Finished&) const = default;
};
struct Failed {
    std::string id;
    std::string reason;
    double at = 0;
    bool operator==(const Failed&) const = default;
};
using Network = std::variant<Started, Response, Received, Finished, Failed>;

inline constexpr std::size_t consoleTextLimit = 2000;
inline constexpr std::size_t urlLimit = 500;
inline constexpr std::size_t failureLimit = 200;
inline constexpr std::size_t exceptionLimit = 500;
inline constexpr double clipHeightCap = 16384;

std::optional<ControlWebConsoleEntry> console(std::string_view method, const JSONValue& params);
std::optional<Network> network(std::string_view method, const JSONValue& params);
std::string describe(const JSONValue& remoteObject);
std::string exceptionText(const JSONValue& details);
ControlWebLevel level(const std::optional<std::string>& name);
std::string shortURL(std::string_view url);

// The value of a Runtime.evaluate reply; a thrown exception is ControlError failed "The page
// threw: <text>" (the text cut at 500 characters).
ControlWebValue evaluation(const JSONValue& reply);
// {"x": 0, "y": 0, "width", "height" (at most 16384), "scale": 1} from a Page.getLayoutMetrics
// reply, or nothing when it reports no positive size.
std::optional<JSONValue> fullPageClip(const JSONValue& reply);

} // namespace CDPEvents

} // namespace obrisk
