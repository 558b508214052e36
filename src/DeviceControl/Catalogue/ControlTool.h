#pragma once

#include "Runtime/JSONValue.h"

#include <string>

namespace obrisk {

// One entry of the tool catalogue: what an agent sees when it lists the tools.
struct ControlTool {
    std::string name; // lower snake case, unique across the catalogue
    std::string description; // one or two sentences written for an agent
    JSONValue input; // always an object schema

    friend bool operator==(const ControlTool&, const ControlTool&) = default;
};

} // namespace obrisk
