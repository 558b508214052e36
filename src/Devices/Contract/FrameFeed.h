#pragma once

// The pictures of one live device, pushed to whoever watches them. A backend owns one feed and
// publishes each new picture as it comes (on its own frame thread); the window's view, the browser
// stream, Studio's recorder and text recognition subscribe and are handed every picture published
// after they subscribed, plus the current one at once. What a picture is comes from the
// backend's capability: a shared surface the device keeps writing (with the count of its changes),
// or a decoded picture that stays as it is.
//
//   auto feed = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
//   FrameSubscription watching = feed->subscribe([](const DeviceFrame& frame) { ... });
//   feed->publish(SurfaceFrame{surface, surface->seed()});     // the backend, per frame
//   watching.reset();              // returns once no delivery to this sink is under way
//
// Thread-safe. A sink runs on the publishing thread (or, for the current picture, the subscribing
// one), one delivery at a time, in publishing order, never the same picture twice: it takes what it
// needs and returns at once. A sink may end its own subscription. Light header.

#include "Platform/Image/RasterImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace obrisk {

class SimSurface;

// What a backend's pictures are; subscribers choose their way of reading by it.
enum class FrameCapability : std::uint8_t {
    sharedSurface, // the simulator's screen: one surface written in place, read without copying
    decodedPicture, // video decoded on the host (the agent's stream, the emulator's frames)
};

// A shared surface and the change count (seed) it had when it was published.
struct SurfaceFrame {
    std::shared_ptr<SimSurface> surface;
    std::uint32_t seed = 0;
};

// A picture that no longer changes once published; converted to pixels only when asked.
class DecodedFrame {
public:
    virtual ~DecodedFrame() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Opaque pixels at the picture's size, in the format the image names; an empty image when the
    // conversion fails.
    virtual RasterImage image() const = 0;
};

struct DeviceFrame {
    std::variant<SurfaceFrame, std::shared_ptr<const DecodedFrame>> picture;
    // Counts the feed's pictures from 1.
    std::uint64_t number = 0;

    const SurfaceFrame* surface() const { return std::get_if<SurfaceFrame>(&picture); }
    const DecodedFrame* decoded() const {
        auto* held = std::get_if<std::shared_ptr<const DecodedFrame>>(&picture);
        return held ? held->get() : nullptr;
    }
};

using FrameSink = std::function<void(const DeviceFrame& frame)>;
// Told that the stream ended and what a sink shows belongs to it.
using FrameCleared = std::function<void()>;

// Keeps one sink subscribed until reset or destroyed. Move-only.
class FrameSubscription {
public:
    FrameSubscription() = default;
    ~FrameSubscription() { reset(); }
    FrameSubscription(FrameSubscription&& other) noexcept = default;
    FrameSubscription& operator=(FrameSubscription&& other) noexcept;
    FrameSubscription(const FrameSubscription&) = delete;
    FrameSubscription& operator=(const FrameSubscription&) = delete;

    // Ends delivery: once it returns the sink is not running and is never called again.
    void reset();
    explicit operator bool() const noexcept { return static_cast<bool>(entry_); }

private:
    friend class FrameFeed;
    struct Entry;
    explicit FrameSubscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) { }
    std::shared_ptr<Entry> entry_;
};

class FrameFeed {
public:
    explicit FrameFeed(FrameCapability capability) : capability_(capability) { }
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;

    FrameCapability capability() const noexcept { return capability_; }

    // Hands `sink` the current picture, if any, then every picture published afterwards; `cleared`
    // (when given) runs at each clear(), in order with the pictures.
    [[nodiscard]] FrameSubscription subscribe(FrameSink sink, FrameCleared cleared = {});
    // A new picture: numbered and handed to every sink.
    void publish(SurfaceFrame frame);
    void publish(std::shared_ptr<const DecodedFrame> frame);
    // The picture last published; nothing before the first or after clear().
    std::optional<DeviceFrame> current() const;
    // Forgets the current picture (a stream that ended); sinks that asked are told.
    void clear();
    // Pictures published so far.
    std::uint64_t published() const;

private:
    void deliver(DeviceFrame frame);
    std::vector<std::shared_ptr<FrameSubscription::Entry>> live();

    const FrameCapability capability_;
    mutable std::mutex mutex_;
    std::optional<DeviceFrame> current_;
    std::uint64_t published_ = 0;
    std::vector<std::weak_ptr<FrameSubscription::Entry>> entries_;
};

} // namespace obrisk
