#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding) for the WebSocket handshake: strict decoding,
// so a key with any character outside the alphabet is no key.
//
// Light header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::WebBase64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Nothing unless `text` is whole groups of four alphabet characters, padded only at its end.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace obrisk::WebBase64
