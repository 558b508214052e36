#pragma once

// Reading the kernel's per-process records under /proc: the fields of /proc/<pid>/stat after the
// command name, which may itself hold blanks and ")", and whether a process shares this one's
// network. Light header.
//
//   auto fields = procStatFields(*readWholeFile("/proc/" + std::to_string(pid) + "/stat"));
//   // fields[0] is the state, fields[19] the start time in clock ticks after boot
//   if (sharesThisNetwork(pid)) { ... }   // it could be listening on the ports this process reaches

#include <cstdint>
#include <string_view>
#include <vector>

namespace obrisk {

// The fields of a /proc/<pid>/stat line after the command name: [0] is the state (the line's third
// field), [11] and [12] the user and system time, [19] the start time. Empty when there is no name.
std::vector<std::string_view> procStatFields(std::string_view stat);

// Whether process `pid` is in this process's network namespace: only then can a port it listens
// on be the one this process reaches by that number. False when it has gone, or when its namespace
// cannot be read (another account's process, which is not this user's to act on either).
bool sharesThisNetwork(std::int32_t pid);

} // namespace obrisk
