#pragma once

// Whether an emulator's mirrored picture still follows the emulator. A stream can go on handing out
// frames of a picture that no longer changes (or none at all) while the emulator's screen does, and
// the window would say Live over an old picture. So while the mirrored picture stands still, the
// watch now and then compares it with the emulator's own picture, taken straight from the emulator
// apart from the stream; when that one shows something else, and still does a moment later with the
// mirror unchanged, the mirror is stale, and the watch says so (the backend restarts the mirror).
// A picture that changes, or an emulator that shows what the mirror shows, is left alone.
//
//   EmulatorPictureWatch watch({.main = main, .clock = clock, .shown = ..., .differs = ..., ...});
//   watch.start();  ...  watch.stop();
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class MainExecutor;

class EmulatorPictureWatch {
public:
    // How often the mirrored picture is looked at; how long it stands still before the emulator's
    // own picture is compared with it (and again after each such stretch); how long a difference
    // must last with the mirror unchanged.
    static constexpr auto look = std::chrono::seconds(1);
    static constexpr auto still = std::chrono::seconds(4);
    static constexpr auto confirm = std::chrono::seconds(1);
    // The emulator's own picture is asked for at this longer side: enough to tell two screens
    // apart, small enough to cost the emulator next to nothing.
    static constexpr int comparedEdge = 64;
    // Why the mirror drops when it is stale.
    static constexpr std::string_view staleText = "The mirrored picture stopped following the emulator";

    struct Parts {
        MainExecutor* main = nullptr;
        Clock* clock = nullptr;
        // The identity of what the mirror shows now: it changes with the picture, not with a frame
        // sent again unchanged. None before the first frame.
        std::function<boost::asio::awaitable<std::optional<std::string>>()> shown;
        // Whether the emulator's own picture shows something other than the mirror now; none when
        // the emulator gave no picture.
        std::function<boost::asio::awaitable<std::optional<bool>>()> differs;
        // While true (the mirror reconnecting or ending) nothing is looked at.
        std::function<bool()> paused;
        // The mirror is stale.
        std::function<void()> stale;
    };

    // Whether `device`, the emulator's own picture (RGBA), shows what the mirrored RGBA frame of
    // width x height (rows `bytesPerRow` apart) shows: the frame is averaged down to the device
    // picture's size, and at most one pixel in twenty may differ by more than 48 in a channel.
    static bool showsTheSame(const RasterImage& device, const std::uint8_t* mirrored, std::size_t bytesPerRow,
                             int width, int height);

    explicit EmulatorPictureWatch(Parts parts) : parts_(std::move(parts)) { }
    ~EmulatorPictureWatch() { stop(); }
    EmulatorPictureWatch(const EmulatorPictureWatch&) = delete;
    EmulatorPictureWatch& operator=(const EmulatorPictureWatch&) = delete;

    void start();
    // Cancels the watch; a comparison under way ends without effect.
    void stop();

private:
    static boost::asio::awaitable<void> run(Parts parts, std::stop_token stop);

    Parts parts_;
    MainTask task_;
};

} // namespace obrisk
