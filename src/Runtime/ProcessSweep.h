#pragma once

// Ending the processes that carry one exact variable in their environment, as a program's helpers
// inherit it from the program: a browser's renderers and utilities, an emulator and the bridge
// server it started. A program's end does not wait for them, and one still on its way out may write
// into a folder its starter is removing. Light header.
//
//   endProcessesWith("TMPDIR=" + profile.string(), std::chrono::seconds(5));
//   std::filesystem::remove_all(profile, ignored);

#include <chrono>
#include <string_view>

namespace obrisk {

// Every process but this one whose environment holds `variable` (NAME=value, whole) is sent SIGTERM
// and awaited up to `patience`, and what is left is killed and awaited as long again. Each is held by
// a process descriptor from when it is found, so no later process that takes its number is touched.
// A child of this process ends but is left for its owner to reap. Returns how many were found.
int endProcessesWith(std::string_view variable, std::chrono::milliseconds patience);

} // namespace obrisk
