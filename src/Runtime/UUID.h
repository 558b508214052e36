#pragma once

// A UUID as a value: sixteen bytes, compared and hashed as such, read from and written as the
// hyphenated text (8-4-4-4-12 hexadecimal digits).
//
//   UUID boot = UUID::random();                      // version 4
//   std::optional<UUID> read = UUID::parse(text);     // either case; nothing for anything else
//   reply["bootId"] = boot.lowerText();               // "0b8f5c2e-..."; upperText() for "0B8F5C2E-..."
//
// Light header.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    constexpr UUID() noexcept = default;
    constexpr explicit UUID(const Bytes& bytes) noexcept : bytes_(bytes) { }

    // A random (version 4) UUID from the system's random source; throws std::system_error when
    // it has none.
    static UUID random();
    static std::optional<UUID> parse(std::string_view text) noexcept;

    const Bytes& bytes() const noexcept { return bytes_; }
    std::string lowerText() const;
    std::string upperText() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

} // namespace obrisk

template <>
struct std::hash<obrisk::UUID> {
    std::size_t operator()(const obrisk::UUID& uuid) const noexcept {
        std::size_t seed = 0;
        for (auto byte : uuid.bytes()) {
            seed = seed * 131 + byte;
        }
        return seed;
    }
};
