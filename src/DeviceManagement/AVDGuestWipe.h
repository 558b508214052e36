#pragma once

// Files the app keeps in an AVD folder beside the emulator's own; the checks every item of the AVD
// home passes before it is trusted are in AVDPathChecks.h.
//
// A wipe is bracketed by a marker: begin() marks a trimmed AVD before its data goes, finish()
// deletes the guest-trim receipt and then the marker. While the marker is there the AVD's
// ownership receipt cannot be read, so it is neither booted nor trimmed until a wipe completes.
//
//   AVDGuestWipe::begin(folder);  ... remove user data ...  AVDGuestWipe::finish(folder);

#include "DeviceManagement/AVDPathChecks.h"

#include <filesystem>
#include <string_view>

namespace obrisk {

namespace AVDGuestWipe {

inline constexpr std::string_view receiptName = "obrisk-guest-trim.json";
inline constexpr std::string_view markerName = "obrisk-guest-trim-wipe-pending";

void begin(const std::filesystem::path& folder);
void finish(const std::filesystem::path& folder);

} // namespace AVDGuestWipe

namespace AVDFiles {

// Writes a new file, failing (EEXIST) when anything is at the path already.
void writeNew(const std::filesystem::path& path, std::string_view bytes);
// Replaces the file whole: a sibling temporary file, flushed, renamed over it.
void replace(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; the file system's error when it cannot be read.
std::string read(const std::filesystem::path& path);

} // namespace AVDFiles

} // namespace obrisk
