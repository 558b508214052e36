#pragma once

// One stop of the predicted screen-reader order: its place (1, 2, 3 ... without gaps), the
// element's ref and frame, and what the reader would say ("Sign in, button", "Unlabeled image").
// Light header.

#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <cstdint>
#include <string>

namespace obrisk::studio {

struct ReadingStop {
    std::int64_t position = 0;
    std::string ref;
    UnitRect frame;
    std::string spoken;

    bool operator==(const ReadingStop&) const = default;
};

} // namespace obrisk::studio
