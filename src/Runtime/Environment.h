#pragma once

// This process's environment as name → value, read once per call. Child processes get an
// environment passed explicitly (never setenv once threads run), so this is where it starts.
// Entries without a name or without "=" are left out. Light header.

#include <map>
#include <string>

namespace obrisk {

std::map<std::string, std::string> processEnvironment();

} // namespace obrisk
