#pragma once

// Unicode lower case (full case mapping, no locale), as the network list's search compares text.

#include <string>
#include <string_view>

namespace obrisk {

std::string lowerCased(std::string_view text);

} // namespace obrisk
