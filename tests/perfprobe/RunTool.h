// Runs a built executable from outside, the way the app and agents do: arguments,
// standard input, an environment; collects standard output, standard error and the status.
#pragma once

#include "SpawnedChild.h"

#include <string>
#include <vector>

namespace obrisk::testing {

using ToolResult = ChildResult;

// `environment` null keeps this process's environment.
inline ToolResult runTool(const std::string& path, const std::vector<std::string>& arguments,
                          const std::string& input = {},
                          const std::vector<std::string>* environment = nullptr) {
    return runChild(path, arguments, input, environment);
}

} // namespace obrisk::testing
