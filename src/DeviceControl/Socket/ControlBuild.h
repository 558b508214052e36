#pragma once

#include <optional>
#include <string>

namespace obrisk {

// The build identity of the running executable. It is compiled in, so the app and the
// command-line tool of one build always agree and a client can tell an app of another build.
namespace ControlBuild {

// Nothing when the build had no identity to give.
const std::optional<std::string>& own();

} // namespace ControlBuild

} // namespace obrisk
