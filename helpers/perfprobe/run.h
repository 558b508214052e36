// The command line of perfprobe: one command word, at most one JSON request, one reply.
#pragma once

#include <string>
#include <vector>

namespace obrisk::perfprobe {

// Runs one command; writes the reply to standard output and returns the exit status,
// or throws a Failure whose text main prints.
int run(const std::vector<std::string>& arguments);

} // namespace obrisk::perfprobe
