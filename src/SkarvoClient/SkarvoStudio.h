#pragma once

// The companion studio app, which holds the hub, as this desktop knows it: its XDG desktop entry
// "local.skarvo.studio.desktop", looked up in $XDG_DATA_HOME/applications (~/.local/share by
// default) and then in each $XDG_DATA_DIRS/applications (/usr/local/share:/usr/share by default),
// afresh on every call.
//
//   if (auto entry = SkarvoHub::studioURL()) { ... }   // the entry file, when installed
//   SkarvoHub::openStudio();                           // starts its Exec line, detached
//
// The Exec line becomes an argument list (its quoting undone, its field codes dropped) and the
// program starts directly, never through a shell. Neither call fails: without the entry they give
// nothing and do nothing.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::SkarvoHub {

inline constexpr std::string_view studioEntryName = "local.skarvo.studio.desktop";

using Environment = std::map<std::string, std::string>;

std::optional<std::filesystem::path> studioURL();
std::optional<std::filesystem::path> studioURL(const Environment& environment);
void openStudio();
// Whether the program started.
bool openStudio(const Environment& environment);

// The words of a desktop entry's Exec value: the general escapes and the quoting undone, "%%" read
// as "%", and every other field code left out (a word that was only a field code goes whole).
// None for an unterminated quote or an empty line.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);
// The Exec value of the [Desktop Entry] group of a desktop entry's text, if any.
std::optional<std::string> execLine(std::string_view entry);

} // namespace obrisk::SkarvoHub
