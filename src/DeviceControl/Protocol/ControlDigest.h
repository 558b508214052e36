#pragma once

// SHA-256 of bytes as 64 lower-case hexadecimal digits, the form every digest of the control side
// takes (installed skills, expect tokens, resource ids).

#include <string>
#include <string_view>

namespace obrisk {

std::string sha256Hex(std::string_view bytes);

} // namespace obrisk
