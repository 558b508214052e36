#pragma once

#include "EmulatorGRPC/OutboundMessage.h"
#include "EmulatorGRPC/WireBytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

// The few messages of the emulator's controller service that this system writes and reads,
// built and read by field number without generated code.
struct EmulatorMessages {
    static constexpr std::string_view getStatus = "/android.emulation.control.EmulatorController/getStatus";
    static constexpr std::string_view getScreenshot =
        "/android.emulation.control.EmulatorController/getScreenshot";
    static constexpr std::string_view streamScreenshot =
        "/android.emulation.control.EmulatorController/streamScreenshot";
    static constexpr std::string_view streamInputEvent =
        "/android.emulation.control.EmulatorController/streamInputEvent";
    static constexpr std::string_view getClipboard =
        "/android.emulation.control.EmulatorController/getClipboard";
    static constexpr std::string_view setClipboard =
        "/android.emulation.control.EmulatorController/setClipboard";
    static constexpr std::string_view getGps = "/android.emulation.control.EmulatorController/getGps";
    static constexpr std::string_view setGps = "/android.emulation.control.EmulatorController/setGps";

    // One touch point in panel pixels.
    struct Finger {
        std::int32_t id = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t pressure = 0;
        bool operator==(const Finger&) const = default;
    };

    // The metadata of one delivered screen image.
    struct Frame {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t rotation = 0; // 0-3
        std::uint64_t sequence = 0;
        bool operator==(const Frame&) const = default;
    };

    struct Status {
        bool isBooted = false;
        std::int64_t panelWidth = 0;
        std::int64_t panelHeight = 0;
        bool operator==(const Status&) const = default;
    };

    // Image format: RGBA, optional size, and with a shared-memory name the transport that
    // makes the emulator write the pixels there instead of into the reply.
    static WireBytes imageRequest(std::int64_t width, std::int64_t height,
                                  const std::optional<std::string>& sharedMemory = std::nullopt);
    // An input event holding one touch per finger, in order.
    static WireBytes touches(const std::vector<Finger>& fingers);
    // An input event with one touch and no finger id.
    static WireBytes touch(std::int32_t x, std::int32_t y, std::int32_t pressure);
    static WireBytes gps(double latitude, double longitude);
    static WireBytes clipboard(std::string_view text);
    // The same bytes with the text sent from where it lies, held until it has gone out.
    static OutboundMessage clipboard(std::shared_ptr<const std::string> text);

    // The pixels as a view into the image message, which a caller copies only where it keeps them.
    static std::optional<std::span<const std::uint8_t>> pixels(std::span<const std::uint8_t> image);
    static std::optional<Frame> frame(std::span<const std::uint8_t> image);
    static Status status(std::span<const std::uint8_t> reply);
    // Latitude and longitude of a GPS state, a field left out reading as zero; nothing when the
    // bytes are not a whole message.
    static std::optional<std::pair<double, double>> coordinates(std::span<const std::uint8_t> location);
};

} // namespace obrisk
