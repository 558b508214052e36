#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obrisk {

// One view of the UI helper's window dump.
struct AndroidUINode {
    struct Flags {
        std::uint16_t raw = 0;

        static constexpr std::uint16_t enabled = 0x0001;
        static constexpr std::uint16_t focused = 0x0002;
        static constexpr std::uint16_t clickable = 0x0004;
        static constexpr std::uint16_t longClickable = 0x0008;
        static constexpr std::uint16_t checkable = 0x0010;
        static constexpr std::uint16_t checked = 0x0020;
        static constexpr std::uint16_t editable = 0x0040;
        static constexpr std::uint16_t scrollable = 0x0080;
        static constexpr std::uint16_t focusable = 0x0100;
        static constexpr std::uint16_t selected = 0x0200;
        static constexpr std::uint16_t password = 0x0400;

        bool contains(std::uint16_t bit) const { return (raw & bit) != 0; }
        bool operator==(const Flags&) const = default;
    };

    Flags flags;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::string className;
    std::string text;
    std::string contentDescription;
    std::string resourceID;
    std::string hint;
    std::string state;
    std::vector<AndroidUINode> children;

    bool operator==(const AndroidUINode&) const = default;
};

// The UI helper's binary window dump (big-endian), read with every count checked against
// the bytes that remain.
struct AndroidUITree {
    static constexpr std::int32_t maxWindows = 4096;
    static constexpr int maxDepth = 128;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t rotation = 0;
    std::vector<AndroidUINode> windows;

    bool operator==(const AndroidUITree&) const = default;

    // The tree, or nothing when the body breaks any rule; never a partial tree.
    static std::optional<AndroidUITree> read(std::span<const std::uint8_t> body);
};

// The accessibility words of one node: role, label, value and whether it takes input.
struct AndroidRole {
    static std::string role(const AndroidUINode& node);
    static bool isInteractive(const AndroidUINode& node);
    static std::optional<std::string> label(const AndroidUINode& node);
    static std::optional<std::string> value(const AndroidUINode& node);
};

} // namespace obrisk
