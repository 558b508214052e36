#pragma once

// Starts a program that outlives this process and is never its child to reap: a first child makes a
// new session and forks the program, then exits at once. The program gets /dev/null for its standard
// three, default signal handling and exactly `environment`; no shell and no search path are involved.
//
//   bool started = startDetached("/usr/bin/app", {"--agent"}, processEnvironment());
//
// True once the program has been executed; false when a fork failed or the exec did (a missing or
// non-executable program). Only async-signal-safe calls happen between fork and exec. Light header.

#include <map>
#include <string>
#include <vector>

namespace obrisk {

bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment);

} // namespace obrisk
