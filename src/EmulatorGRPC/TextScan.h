#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the Android parsers and the emulator discovery.
namespace obrisk::textscan {

// Lines cut at LF, CR, CR LF, VT, FF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR;
// empty lines are left out.
std::vector<std::string_view> splitLines(std::string_view text);

// An optional "+" or "-" followed by decimal digits only, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// The whole text read as a double the way strtod reads it in the C locale.
std::optional<double> parseDouble(std::string_view text);

// UTF-8 decoding in which every maximal invalid subsequence becomes U+FFFD.
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);
inline std::string decodeUTF8Lossy(std::string_view bytes) {
    return decodeUTF8Lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
bool isValidUTF8(std::string_view bytes);

} // namespace obrisk::textscan
