#pragma once

// The screen of one mirrored emulator. The app makes a region of POSIX shared memory and names it
// in the frame stream's request; the emulator writes each frame there as packed RGBA pixels and
// sends only its width, height and rotation. EmulatorFrames copies each frame once, turned
// upright, into one of two display surfaces and hands that surface to the screen layer, which a
// view paints, and to the frame feed, which recordings and text recognition read.
//
//   auto layer = std::make_shared<ScreenLayer>();
//   auto frames = std::make_shared<EmulatorFrames>(2400, layer, [](int w, int h) { ... });
//   request = EmulatorMessages::imageRequest(edge, edge, frames->handle());
//   // on the stream's reader thread, for each message:
//   if (auto frame = EmulatorMessages::frame(message)) { frames->present(*frame); }
//   std::optional<DeviceFrame> current = frames->feed()->current();
//   auto shown = EmulatorFramePicture::of(current);   // the frame's picture while `current` lives
//   frames->release();                     // after the stream is cancelled and its connection closed
//
// Thread-safe: present runs on the stream's reader thread; everything else on any thread.

#include "Devices/Contract/FrameFeed.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "Platform/Image/RasterImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

// One display surface: width x height RGBA pixels, each row padded to a multiple of 64 bytes.
class FrameSurface {
public:
    static constexpr std::size_t rowAlignment = 64;

    // Nothing when the memory cannot be had.
    static std::shared_ptr<FrameSurface> make(int width, int height);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::size_t bytesPerRow() const noexcept { return bytesPerRow_; }
    const std::uint8_t* pixels() const noexcept { return pixels_.get(); }

    // A reader (a view's paint, a snapshot) holds this while it reads the pixels; a frame that
    // arrives for a surface still being read is dropped rather than torn.
    std::shared_lock<std::shared_mutex> lockForReading() const { return std::shared_lock(lock_); }

private:
    friend class EmulatorFrames;
    FrameSurface(int width, int height, std::size_t bytesPerRow, std::unique_ptr<std::uint8_t[]> pixels);

    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::unique_ptr<std::uint8_t[]> pixels_;
    mutable std::shared_mutex lock_;
};

// What shows the frames: the surface last presented, set on the stream's reader thread and read by
// the view when it paints.
class ScreenLayer {
public:
    void setContents(std::shared_ptr<const FrameSurface> surface);
    std::shared_ptr<const FrameSurface> contents() const;
    // Runs after each new contents, on the thread that set them: a view schedules its repaint.
    void setOnChange(std::function<void()> onChange);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const FrameSurface> contents_;
    std::shared_ptr<const std::function<void()>> onChange_;
};

// A presented surface as the frame feed hands it out, with the identity of its frame ("12:1080:2400":
// frames presented, upright width and height). Reading it takes the surface's read lock: a frame or
// two later the surface may hold a newer picture, never a torn one.
class EmulatorFramePicture final : public DecodedFrame {
public:
    EmulatorFramePicture(std::shared_ptr<const FrameSurface> surface, std::string identity)
        : surface_(std::move(surface)), identity_(std::move(identity)) { }

    // The emulator's picture a feed's frame holds (while the frame is held); none for another or no
    // frame.
    static const EmulatorFramePicture* of(const DeviceFrame& frame);
    static const EmulatorFramePicture* of(const std::optional<DeviceFrame>& frame);

    int width() const override { return surface_->width(); }
    int height() const override { return surface_->height(); }
    // An independent copy, opaque, red first.
    RasterImage image() const override;
    // Hands the surface's pixels, row length, width and height to `read`, under the read lock.
    void read(const std::function<void(const std::uint8_t*, std::size_t, int, int)>& read) const;
    const std::string& identity() const noexcept { return identity_; }

private:
    std::shared_ptr<const FrameSurface> surface_;
    std::string identity_;
};

class EmulatorFrames {
public:
    static constexpr int maxSide = 16384;

    // Quarter turns: of the last streamed frame, and of the display as the guest reports it (the
    // rotation that touches map with).
    struct Turns {
        int frame = 0;
        int guest = 0;
    };
    // Timing of the last presented frame on the raw monotonic clock, in nanoseconds.
    struct Stages {
        std::uint64_t arrived = 0;
        std::uint64_t copied = 0;
        std::uint64_t committed = 0;
        std::int64_t frames = 0;
    };
    // Called on the presenting thread after a frame whose upright size differs from the last one.
    using OnSize = std::function<void(int width, int height)>;

    // Maps side x side x 4 bytes of new shared memory named "/obrisk-" and 8 hexadecimal digits of
    // nameNumber. Throws BackendFailure::unavailable for a side outside 1-16384, a name taken
    // or memory that cannot be made or mapped.
    EmulatorFrames(int side, std::shared_ptr<ScreenLayer> layer, OnSize onSize,
                   std::uint32_t nameNumber = randomNameNumber());
    // Releases the region when release() has not.
    ~EmulatorFrames();
    EmulatorFrames(const EmulatorFrames&) = delete;
    EmulatorFrames& operator=(const EmulatorFrames&) = delete;

    static std::uint32_t randomNameNumber();

    const std::string& handle() const noexcept { return handle_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // The mapped region, where the emulator writes.
    std::uint8_t* memory() const noexcept { return memory_; }

    // Takes the frame now lying in the region. True when taken, also when dropped because its
    // surface was still being read; false when it cannot be read (a side outside 1-16384, more
    // than the region holds, no memory for the surfaces).
    bool present(const EmulatorMessages::Frame& frame);

    // The identity of the frame last shown ("12:1080:2400": frames presented, upright width and
    // height; "0:0:0" before the first).
    std::string frameID() const;
    std::int64_t frameVersion() const;
    // Upright size of the display surfaces; (0, 0) before the first frame.
    std::pair<int, int> size() const;

    Turns turns() const;
    void setGuestTurns(int quarterTurns);
    // The guest's quarter turns for a rotation the helper reports in degrees (270 -> 3, -90 -> 3).
    static int guestTurns(std::int64_t degrees);
    Stages stages() const;
    // Where each presented surface is published as an EmulatorFramePicture; set before the stream
    // starts. A feed of the frames' own until then.
    void setFeed(std::shared_ptr<FrameFeed> feed);
    std::shared_ptr<FrameFeed> feed() const;

    // Unmaps and unlinks the region: only once the stream is cancelled and its connection closed,
    // since nothing else stops a late frame from being read. Later calls do nothing.
    void release();

private:
    std::string identityLocked() const;

    std::string handle_;
    std::uint8_t* memory_ = nullptr;
    std::size_t capacity_ = 0;
    std::shared_ptr<ScreenLayer> layer_;
    OnSize onSize_;

    mutable std::mutex lock_; // surfaces_, front_, frameVersion_, size_, memory_, feed_
    std::vector<std::shared_ptr<FrameSurface>> surfaces_;
    int front_ = 0;
    std::int64_t frameVersion_ = 0;
    std::pair<int, int> size_{0, 0};
    std::shared_ptr<FrameFeed> feed_ = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);

    mutable std::mutex turnsLock_;
    Turns turns_;
    mutable std::mutex stagesLock_;
    Stages stages_;
};

// The frame edge to ask the emulator for: the panel's long side, or fewer pixels when the window
// shows fewer, and when to ask again.
struct EmulatorStreamEdge {
    // The panel's long side, or less when a window of boundsWidth x boundsHeight points at
    // backingScale pixels a point shows fewer pixels along its longer side.
    static int wanted(std::pair<int, int> panel, double backingScale, double boundsWidth,
                      double boundsHeight);
    // Whether a stream of edge `current` is asked again at `want`: for a change of 15 % or more, on
    // reaching the panel's long side, and always while recording.
    static bool shouldAskAgain(int want, int current, int panelLongSide, bool recording);
};

// Copies a packed RGBA frame of width x height into dst (width x height, or height x width for odd
// turns), turned counter-clockwise by quarterTurns (0-3).
void copyTurned(const std::uint8_t* src, int width, int height, std::uint8_t* dst, std::size_t dstBytesPerRow,
                int quarterTurns);

} // namespace obrisk
