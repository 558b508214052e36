#pragma once

// How status messages read on the stage: a two-line message splits into a title and a detail, and
// a message's title chooses its symbol.
//
//   auto [title, detail] = StageCopy::split("Phone locked\nUnlock it", "Can't connect");
//   std::string symbol = StageCopy::symbol(title, "exclamationmark.triangle");
//
// Light header: standard library only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace obrisk {

namespace StageCopy {

struct Split {
    std::string title;
    std::optional<std::string> detail;
    bool operator==(const Split&) const = default;
};

// At the first line break: a title line and the rest as detail (further breaks kept). A message
// that does not split into two non-empty parts keeps the fallback title and is its own detail
// (none when empty).
Split split(std::string_view message, std::string_view fallback);

// The symbol for a message's title, first match wins (case-sensitive): "Unlock"/"Wake" at the start
// gives "lock.iphone"; "camera" "video.slash"; "Developer Mode" "hammer.slash"; "cable"
// "cable.connector.slash"; "busy" or "in use" "lock"; otherwise the fallback.
std::string symbol(std::string_view text, std::string_view fallback);

// Line breaks become ". ", for a message shown on one line.
std::string oneLine(std::string_view text);

} // namespace StageCopy

} // namespace obrisk
