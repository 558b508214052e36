#pragma once

// Which element a node is (identity) and what it looks like at one moment
// (signature). Identities pair elements between two readings; signature lists
// tell whether the screen changed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct ControlNodeIdentity {
    std::string role;
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> nativeClass;

    bool operator==(const ControlNodeIdentity&) const = default;
};

struct ControlNodeSignature {
    ControlNodeIdentity identity;
    std::optional<std::string> value;
    bool enabled = true;
    bool focused = false;
    // x, y, width, height in rounded thousandths of the screen.
    std::array<int64_t, 4> frame{};

    bool operator==(const ControlNodeSignature&) const = default;
};

// Rounds a frame component to thousandths, halves away from zero; a value
// that is not finite or out of range saturates instead of failing.
int64_t signatureThousandths(double component);

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlNodeIdentity> {
    size_t operator()(const obrisk::ControlNodeIdentity& identity) const noexcept;
};
