#pragma once

// Enumerations that read and write themselves as the names of their cases, in declaration order.
// Internal to device management's .cpp files.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace obrisk {

// The case whose name is exactly `raw`; nothing for any other text.
template <class Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::string_view, N>& names, std::string_view raw) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

} // namespace obrisk
