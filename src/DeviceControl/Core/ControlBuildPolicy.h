#pragma once

// The build identity that `hello` reports, and whether a client may ask the app to step aside
// (`control_replace`). Only an app started headless for agents gets `replace`.

#include <functional>
#include <optional>
#include <string>

namespace obrisk {

struct ControlBuildPolicy {
    std::optional<std::string> build{};
    // Makes the app go away shortly afterwards; callable from any thread; returns at once.
    std::function<void()> replace{};
};

} // namespace obrisk
