#pragma once

// One captured HTTP header. Names keep their case and a list may hold one name several times.

#include <string>

namespace obrisk {

struct NetworkHeader {
    std::string name;
    std::string value;

    friend bool operator==(const NetworkHeader&, const NetworkHeader&) = default;
};

} // namespace obrisk
