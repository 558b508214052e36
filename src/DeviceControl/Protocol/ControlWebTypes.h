#pragma once

// What a device controller hands back from web inspection, and the JSON shapes agents read: one
// inspectable page, a console line and its level, a recorded request, a cursor read over a page's
// console or request journal, an evaluated value, and the summary of a page's traffic.
//
//   ControlWebPage page{.id = "chrome_devtools_remote/1A2B", .title = "Shop", .url = "https://…",
//                       .browser = "Chrome", .kind = "page"};
//   page.json();                                       // {"browser", "kind", "pageId", "title", "url"}
//   ControlWebSummary::network(requests, 3);           // {"requests", "failed", "pending", "bytes", …}

#include "DeviceControl/Protocol/ControlChoice.h"
#include "Runtime/JSONValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct ControlWebPage {
    std::string id;
    std::string title;
    std::string url;
    std::string browser;
    std::string kind;
    std::optional<std::string> engine = std::nullopt;
    std::optional<bool> visible = std::nullopt;

    JSONValue json() const;
    bool operator==(const ControlWebPage&) const = default;
};

// Ordered lowest to highest: filters keep a level and everything above it.
enum class ControlWebLevel : std::uint8_t { debug, info, warning, error };
template <>
struct ControlChoiceTraits<ControlWebLevel> {
    static constexpr std::array<std::string_view, 4> rawValues{"debug", "info", "warning", "error"};
};

struct ControlWebConsoleEntry {
    std::int64_t sequence = 0;
    ControlWebLevel level = ControlWebLevel::info;
    std::string text;
    std::optional<std::string> source = std::nullopt;
    std::optional<std::int64_t> line = std::nullopt;
    std::optional<std::int64_t> atMilliseconds = std::nullopt;

    JSONValue json() const;
    bool operator==(const ControlWebConsoleEntry&) const = default;
};

struct ControlWebRequest {
    std::int64_t sequence = 0;
    std::string method;
    std::string url;
    std::optional<std::int64_t> status = std::nullopt;
    std::optional<std::string> type = std::nullopt;
    std::optional<std::string> mimeType = std::nullopt;
    std::optional<std::int64_t> bytes = std::nullopt;
    std::optional<double> milliseconds = std::nullopt;
    std::optional<std::string> failure = std::nullopt;

    bool isFailed() const noexcept { return failure || (status && *status >= 400); }
    bool isFinished() const noexcept { return milliseconds || failure; }
    JSONValue json() const;
    bool operator==(const ControlWebRequest&) const = default;
};

// One cursor read of a page's journal: the entries after the caller's cursor, the cursor to pass
// next, how many entries after it were dropped before they could be read, whether more wait, and
// what the journal holds now.
template <class Entry>
struct ControlWebRead {
    ControlWebPage page;
    std::vector<Entry> entries;
    std::int64_t cursor = 0;
    std::int64_t missed = 0;
    bool more = false;
    std::vector<Entry> held;
};

struct ControlWebValue {
    std::string type;
    JSONValue value;
    bool operator==(const ControlWebValue&) const = default;
};

namespace ControlWebSummary {
// The traffic summary over `requests`: counts by status class and by type, bytes, failed and
// pending counts, and the `slowest` finished requests (longest first, ties in their given order).
JSONValue network(const std::vector<ControlWebRequest>& requests, std::int64_t slowest);
} // namespace ControlWebSummary

// A duration in milliseconds as a whole number: halves away from zero; a duration that is no
// finite number is written as 0.
std::int64_t controlWebMilliseconds(double milliseconds) noexcept;

} // namespace obrisk
