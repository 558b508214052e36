#pragma once

// The Android release an API level ships as, for the texts that name a device's Android: a system
// image or a device is known by its API level, and its "ro.build.version.release" may say otherwise
// (a preview image, a stand-in), so the level decides.
//
//   AndroidRelease::name(36);                       // "16"
//   AndroidRelease::name(32);                       // "12L"
//   AndroidRelease::text(36, "14");                 // "Android 16"
//   AndroidRelease::text(99, "17");                 // "Android 17": an unknown level keeps the release
//
// Light header.

#include <optional>
#include <string>

namespace obrisk::AndroidRelease {

// The release an API level is (21 to 36), or nothing for a level this table does not know.
std::optional<std::string> name(int apiLevel);
// "Android <release>" from the level when known, else from the reported release; nothing when
// neither says anything.
std::optional<std::string> text(std::optional<int> apiLevel, std::optional<std::string> release);

} // namespace obrisk::AndroidRelease
