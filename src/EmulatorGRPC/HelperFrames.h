#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace obrisk {

// The framing of the pipe to the on-device UI helper: every payload is length-framed, so
// nothing an agent types can be taken for a header.
struct HelperFrames {
    static constexpr std::size_t headerSize = 9;
    static constexpr std::size_t maxReply = 64 * 1024 * 1024;
    static constexpr std::string_view readyLine = "obrisk-helper ready 1\n";
    // The id of a request that expects no answer.
    static constexpr std::uint32_t postedID = 0xFFFF'FFFFu;

    struct Status {
        static constexpr std::uint8_t ok = 0;
        static constexpr std::uint8_t failed = 1;
        static constexpr std::uint8_t unsupported = 2;
        static constexpr std::uint8_t busy = 3;
        static constexpr std::uint8_t restored = 4;
        static constexpr std::uint8_t display = 5;
    };

    struct Reply {
        std::uint32_t id = 0;
        std::uint8_t status = 0;
        WireBytes body;
        bool operator==(const Reply&) const = default;
    };

    struct App {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> version;
        bool isSystem = false;
        bool operator==(const App&) const = default;
    };

    struct Display {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t degrees = 0;
        bool operator==(const Display&) const = default;
    };

    // Header (payload length, id, op) followed by the payload; the payload must fit in 32 bits.
    static WireBytes request(std::uint32_t id, std::uint8_t op, std::span<const std::uint8_t> payload);
    static WireBytes request(std::uint32_t id, std::uint8_t op, std::string_view payload);

    // Absent until the buffer holds the ready line; then true, with everything up to and
    // including the line removed.
    static std::optional<bool> takeReady(WireBytes& buffer);

    // Every complete reply at the front of buffer, in order; absent when a reply announces
    // more than maxReply bytes (the buffer is left as it was).
    static std::optional<std::vector<Reply>> take(WireBytes& buffer);

    static std::optional<Display> display(std::span<const std::uint8_t> body);
    static std::optional<std::vector<App>> apps(std::span<const std::uint8_t> body);
};

} // namespace obrisk
