#pragma once

// The Android release an API level ships as, for a stand-in device that is known by its API level
// and must report a release property to match.
//
//   AndroidRelease::name(36);                       // "16"
//   AndroidRelease::name(32);                       // "12L"
//
// Light header.

#include <optional>
#include <string>

namespace obrisk::AndroidRelease {

// The release an API level is (21 to 36), or nothing for a level this table does not know.
std::optional<std::string> name(int apiLevel);

} // namespace obrisk::AndroidRelease
