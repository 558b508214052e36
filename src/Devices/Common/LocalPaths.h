#pragma once

// Paths on this computer as an agent or a shell writes them.
// Light header: standard library only.

#include <filesystem>

namespace obrisk {

// `path` without the slashes a shell's completion leaves after a folder's name: "/x/Foo.app/" is
// "/x/Foo.app", so its extension is "app"; "/" stays "/".
std::filesystem::path withoutTrailingSlashes(const std::filesystem::path& path);

} // namespace obrisk
