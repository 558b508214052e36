/*
 * Turns raw pixels in a shared memory region into upright pictures. present() checks a frame
 * against the region, derives the turn from the guest's and the frame's rotation, and has
 * copyTurned fill whichever of two surfaces was not shown last. It then swaps the two and, with
 * lock_ released, hands the filled one to the layer, the feed and the size callback. Readers hold
 * a surface's shared lock while the writer only tries for the exclusive one, so a slow reader
 * costs a frame instead of holding up the writer. The functions at the end choose the edge to
 * stream at.
 */
#include "Devices/Android/Emulator/EmulatorFrames.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Metrics.h"
#include "EmulatorGRPC/ObriskShm.h"
#include "Runtime/OwnedDescriptor.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

namespace obrisk {

namespace emulator_frames_detail {

std::uint64_t rawNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Tiles keep both the rows read and the rows written in cache while a frame turns.
constexpr int tile = 32;

// The surface's pixels as an opaque red-first picture, read under its lock.
RasterImage opaqueCopy(const FrameSurface& shown) {
    // Held until the copy is returned; a frame that arrives for this surface meanwhile is dropped
    // by present().
    auto reading = shown.lockForReading();
    RasterImage image;
    image.width = shown.width();
    image.height = shown.height();
    image.bytesPerRow = shown.bytesPerRow();
    image.format = PixelFormat::rgba8;
    image.colorSpace = ColorSpace::sRGB;
    // The row padding is copied too, so bytesPerRow holds for the copy as well.
    image.pixels.assign(shown.pixels(),
                        shown.pixels() + shown.bytesPerRow() * static_cast<std::size_t>(shown.height()));
    // The last byte is not transparency: the picture is opaque.
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.bytesPerRow;
        for (int x = 0; x < image.width; ++x) {
            row[static_cast<std::size_t>(x) * 4 + 3] = 0xFF;
        }
    }
    return image;
}

} // namespace emulator_frames_detail

const EmulatorFramePicture* EmulatorFramePicture::of(const DeviceFrame& frame) {
    // The result is borrowed from the frame, and is null when the frame holds another kind of
    // picture.
    return dynamic_cast<const EmulatorFramePicture*>(frame.decoded());
}

const EmulatorFramePicture* EmulatorFramePicture::of(const std::optional<DeviceFrame>& frame) {
    return frame ? of(*frame) : nullptr;
}

RasterImage EmulatorFramePicture::image() const {
    return emulator_frames_detail::opaqueCopy(*surface_);
}

void EmulatorFramePicture::read(
    const std::function<void(const std::uint8_t*, std::size_t, int, int)>& read) const {
    // The callback runs under this lock: a slow one makes present() drop frames, and a pointer
    // kept after it returns is no longer protected from the next write.
    auto reading = surface_->lockForReading();
    read(surface_->pixels(), surface_->bytesPerRow(), surface_->width(), surface_->height());
}

void copyTurned(const std::uint8_t* src, int width, int height, std::uint8_t* dst, std::size_t dstBytesPerRow,
                int quarterTurns) {
    using emulator_frames_detail::tile;
    const std::size_t srcBytesPerRow = static_cast<std::size_t>(width) * 4;
    // Keeps the low two bits, so 5 acts as 1 and -1 as 3.
    int turns = quarterTurns & 3;
    if (turns == 0) {
        // One copy works only when the target rows have no padding: 1088 pixels make 4352 bytes,
        // already a multiple of 64, while 1080 pixels make 4320 and are padded to 4352.
        if (dstBytesPerRow == srcBytesPerRow) {
            std::memcpy(dst, src, srcBytesPerRow * static_cast<std::size_t>(height));
        } else {
            for (int y = 0; y < height; ++y) {
                std::memcpy(dst + static_cast<std::size_t>(y) * dstBytesPerRow,
                            src + static_cast<std::size_t>(y) * srcBytesPerRow, srcBytesPerRow);
            }
        }
        return;
    }
    if (turns == 2) {
        // Each row is a source row read backwards: no tiles needed.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = src + static_cast<std::size_t>(height - 1 - y) * srcBytesPerRow;
            std::uint8_t* out = dst + static_cast<std::size_t>(y) * dstBytesPerRow;
            for (int x = 0; x < width; ++x) {
                std::memcpy(out + static_cast<std::size_t>(x) * 4,
                            in + static_cast<std::size_t>(width - 1 - x) * 4, 4);
            }
        }
        return;
    }
    const int outWidth = turns == 2 ? width : height;
    const int outHeight = turns == 2 ? height : width;
    // For each pixel (x', y') of the turned picture, the source pixel it shows:
    //   1 (a quarter turn to the left): (width - 1 - y', x')
    //   2: (width - 1 - x', height - 1 - y')
    //   3 (a quarter turn to the right): (y', height - 1 - x')
    // Along a row of the turned picture the source moves by one fixed step.
    const auto row = static_cast<std::ptrdiff_t>(srcBytesPerRow);
    // Signed, because a turn to the right walks up the source rows: its next pixel lies one row
    // earlier in memory.
    const std::ptrdiff_t step = turns == 1 ? row : turns == 2 ? -4 : -row;
    // For a source 3 wide and 2 high turned once to the left, (0, 0) shows source pixel (2, 0),
    // the top right corner, and (1, 0) shows (2, 1), one source row further on.
    auto source = [&](int x, int y) {
        int sx = turns == 1 ? width - 1 - y : turns == 2 ? width - 1 - x : y;
        int sy = turns == 1 ? x : turns == 2 ? height - 1 - y : height - 1 - x;
        return src + static_cast<std::ptrdiff_t>(sy) * row + static_cast<std::ptrdiff_t>(sx) * 4;
    };
    for (int y0 = 0; y0 < outHeight; y0 += tile) {
        // The last tile is cut to what remains: an output 1080 wide has 33 full tiles, 1056
        // pixels, and one of 24.
        int y1 = std::min(y0 + tile, outHeight);
        for (int x0 = 0; x0 < outWidth; x0 += tile) {
            int x1 = std::min(x0 + tile, outWidth);
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* out =
                    dst + static_cast<std::size_t>(y) * dstBytesPerRow + static_cast<std::size_t>(x0) * 4;
                // The source position is worked out once for each row of a tile; the inner loop
                // then only adds the step.
                const std::uint8_t* in = source(x0, y);
                for (int x = x0; x < x1; ++x, out += 4, in += step) {
                    std::memcpy(out, in, 4);
                }
            }
        }
    }
}

FrameSurface::FrameSurface(int width, int height, std::size_t bytesPerRow,
                           std::unique_ptr<std::uint8_t[]> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels)) { }

std::shared_ptr<FrameSurface> FrameSurface::make(int width, int height) {
    // With both sides at most 16384, a surface takes at most 65536 * 16384 bytes, 1 GiB, so the
    // size computed below cannot overflow.
    if (width < 1 || height < 1 || width > EmulatorFrames::maxSide || height > EmulatorFrames::maxSide) {
        return nullptr;
    }
    // Rounds up to the next multiple of 64: 1080 pixels are 4320 bytes, (4320 + 63) / 64 gives 68,
    // and 68 * 64 is 4352.
    std::size_t row = (static_cast<std::size_t>(width) * 4 + rowAlignment - 1) / rowAlignment * rowAlignment;
    // The bytes start unset, so a surface must be filled before it is shown; nothrow turns a
    // failed allocation into the null tested below.
    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow)
                                               std::uint8_t[row * static_cast<std::size_t>(height)]);
    if (!pixels) {
        return nullptr;
    }
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<FrameSurface>(new FrameSurface(width, height, row, std::move(pixels)));
}

void ScreenLayer::setContents(std::shared_ptr<const FrameSurface> surface) {
    std::shared_ptr<const std::function<void()>> onChange;
    {
        std::lock_guard lock(mutex_);
        contents_ = std::move(surface);
        // Taken under the lock but called after it, so the callback may call contents() or
        // setOnChange() without deadlock. The shared pointer keeps the function alive if it is
        // replaced meanwhile, so an old callback can still run once after setOnChange returns.
        onChange = onChange_;
    }
    // The pointer is null until setOnChange is first called; after that it may still point at an
    // empty function, hence both tests.
    if (onChange && *onChange) {
        (*onChange)();
    }
}

std::shared_ptr<const FrameSurface> ScreenLayer::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

void ScreenLayer::setOnChange(std::function<void()> onChange) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(onChange));
    std::lock_guard lock(mutex_);
    onChange_ = std::move(shared);
}

int EmulatorFrames::guestTurns(std::int64_t degrees) {
    // The division drops any part of a quarter turn, so 100 gives 1 and -45 gives 0. For -90 the
    // quotient -1 becomes an unsigned number whose low two bits are 3.
    return static_cast<int>(static_cast<std::uint64_t>(degrees / 90) & 3U);
}

std::uint32_t EmulatorFrames::randomNameNumber() {
    return static_cast<std::uint32_t>(std::random_device{}());
}

EmulatorFrames::EmulatorFrames(int side, std::shared_ptr<ScreenLayer> layer, OnSize onSize,
                               std::uint32_t nameNumber)
    : layer_(std::move(layer)), onSize_(std::move(onSize)) {
    if (side < 1 || side > maxSide) {
        throw BackendFailure::unavailable("The emulator reported an impossible screen size.");
    }
    char name[32];
    std::snprintf(name, sizeof name, "/obrisk-%08x", nameNumber);
    std::string handle = name;
    std::size_t capacity = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4;
    void* mapped = MAP_FAILED;
    {
        // The descriptor lives only inside this block; a mapping stays valid after its descriptor
        // is closed.
        OwnedDescriptor memory(obrisk_shm_create(handle.c_str(), 0600));
        if (!memory) {
            throw BackendFailure::unavailable("Couldn't create shared memory for the emulator.");
        }
        // A new shared memory object has length zero, and touching mapped pages past its end would
        // raise SIGBUS, so it is sized before it is mapped.
        if (::ftruncate(memory.get(), static_cast<off_t>(capacity)) == 0) {
            mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
        }
    }
    // Reached when either sizing or mapping failed. The destructor does not run for a constructor
    // that throws, so the name is removed here.
    if (mapped == MAP_FAILED) {
        ::shm_unlink(handle.c_str());
        throw BackendFailure::unavailable("Couldn't map shared memory for the emulator.");
    }
    handle_ = std::move(handle);
    memory_ = static_cast<std::uint8_t*>(mapped);
    capacity_ = capacity;
}

EmulatorFrames::~EmulatorFrames() {
    release();
}

void EmulatorFrames::release() {
    // Waits for a copy in present() to finish, so the region is not unmapped under it. A later
    // present() finds memory_ null and returns false.
    std::lock_guard lock(lock_);
    if (memory_ == nullptr) {
        return;
    }
    ::munmap(memory_, capacity_);
    ::shm_unlink(handle_.c_str());
    memory_ = nullptr;
}

bool EmulatorFrames::present(const EmulatorMessages::Frame& frame) {
    std::uint64_t arrived = emulator_frames_detail::rawNanoseconds();
    // Checked before the casts to int, which could otherwise change an oversized value.
    if (frame.width < 1 || frame.width > maxSide || frame.height < 1 || frame.height > maxSide) {
        return false;
    }
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    // Only the byte count has to fit, not each side: a region made for side 2400 holds 23,040,000
    // bytes, enough for 1080 x 2400 and exactly enough for 4800 x 1200.
    if (capacity_ < static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height)) {
        return false;
    }
    int difference = 0;
    {
        std::lock_guard lock(turnsLock_);
        // Recorded before the copy, so turns() reports this rotation even if the frame is dropped
        // below.
        turns_.frame = static_cast<int>(frame.rotation);
        // With guest 0 and frame 3 the difference is -3: its low two bits give one turn to the
        // left, and its low bit is set, so width and height swap.
        difference = turns_.guest - turns_.frame;
    }
    // -1 is three turns the other way (two's complement keeps the low bits).
    const int quarterTurns = difference & 3;
    const bool sideways = (difference & 1) != 0;
    const std::pair<int, int> upright = sideways ? std::pair{height, width} : std::pair{width, height};

    bool sizeChanged = false;
    std::shared_ptr<FrameSurface> written;
    std::string identity;
    std::shared_ptr<FrameFeed> feed;
    {
        std::lock_guard lock(lock_);
        if (memory_ == nullptr) {
            return false;
        }
        // The second test covers the first frame, when no surfaces exist yet. Both new surfaces
        // must be made before either replaces an old one, so a failed allocation leaves the
        // previous pair and size_ as they were.
        if (upright != size_ || surfaces_.size() != 2) {
            auto first = FrameSurface::make(upright.first, upright.second);
            auto second = FrameSurface::make(upright.first, upright.second);
            if (!first || !second) {
                return false;
            }
            surfaces_ = {std::move(first), std::move(second)};
            // Compared before size_ is overwritten. The first frame counts as a change, since
            // size_ starts at (0, 0).
            sizeChanged = upright != size_;
            size_ = upright;
        }
        // front_ is 0 or 1 and names the surface filled last, which the layer may still be
        // painting; the other one is written.
        auto& back = surfaces_[static_cast<std::size_t>(1 - front_)];
        // Waiting here would keep lock_ and the presenting thread busy for as long as a reader
        // takes.
        std::unique_lock writing(back->lock_, std::try_to_lock);
        if (!writing) {
            // front_ and frameVersion_ stay unchanged, so the next frame tries the same surface
            // again.
            return true; // still being read: this frame is dropped
        }
        copyTurned(memory_, width, height, back->pixels_.get(), back->bytesPerRow_, quarterTurns);
        writing.unlock();
        front_ = 1 - front_;
        ++frameVersion_;
        written = back;
        identity = identityLocked();
        feed = feed_;
    }
    std::uint64_t copied = emulator_frames_detail::rawNanoseconds();
    // From here on lock_ is free: the layer's callback and onSize_ may call frameID() or size(),
    // which take this non-recursive mutex.
    layer_->setContents(written);
    if (feed) {
        feed->publish(std::make_shared<EmulatorFramePicture>(written, std::move(identity)));
    }
    std::uint64_t committed = emulator_frames_detail::rawNanoseconds();
    {
        // One lock over all the fields, so stages() returns times that belong to the same frame.
        std::lock_guard lock(stagesLock_);
        stages_.arrived = arrived;
        stages_.copied = copied;
        stages_.committed = committed;
        ++stages_.frames;
    }
    Metrics::shared().frame(DeviceKind::emulator);
    // Comes last, so the layer already holds the surface of the new size when the callback runs.
    if (sizeChanged && onSize_) {
        onSize_(upright.first, upright.second);
    }
    return true;
}

void EmulatorFrames::setFeed(std::shared_ptr<FrameFeed> feed) {
    std::lock_guard lock(lock_);
    // A null feed stops publishing. A frame already past its copy still goes to the feed it picked
    // up under the lock.
    feed_ = std::move(feed);
}

std::shared_ptr<FrameFeed> EmulatorFrames::feed() const {
    std::lock_guard lock(lock_);
    return feed_;
}

std::string EmulatorFrames::frameID() const {
    std::lock_guard lock(lock_);
    return identityLocked();
}

std::string EmulatorFrames::identityLocked() const {
    // The caller must hold lock_; taking it here would deadlock present() and frameID(), which
    // already do.
    return std::to_string(frameVersion_) + ":" + std::to_string(size_.first) + ":" +
           std::to_string(size_.second);
}

std::int64_t EmulatorFrames::frameVersion() const {
    std::lock_guard lock(lock_);
    return frameVersion_;
}

std::pair<int, int> EmulatorFrames::size() const {
    std::lock_guard lock(lock_);
    return size_;
}

EmulatorFrames::Turns EmulatorFrames::turns() const {
    std::lock_guard lock(turnsLock_);
    return turns_;
}

void EmulatorFrames::setGuestTurns(int quarterTurns) {
    std::lock_guard lock(turnsLock_);
    // Applies from the next frame on: the surface already shown is not turned again.
    turns_.guest = quarterTurns & 3;
}

EmulatorFrames::Stages EmulatorFrames::stages() const {
    std::lock_guard lock(stagesLock_);
    return stages_;
}

int EmulatorStreamEdge::wanted(std::pair<int, int> panel, double backingScale, double boundsWidth,
                               double boundsHeight) {
    int longSide = std::max(panel.first, panel.second);
    // Written as a negation so that NaN also falls back to the panel's long side.
    if (!(boundsWidth > 0) || !(boundsHeight > 0)) {
        return longSide;
    }
    // A 1080 x 2400 panel in a window of 400 x 844 points at scale 2 gives 1688, below 2400, so
    // 1688 is asked for.
    double pixels = backingScale * std::max(boundsWidth, boundsHeight);
    if (!(pixels < static_cast<double>(longSide))) {
        return longSide;
    }
    return static_cast<int>(pixels);
}

bool EmulatorStreamEdge::shouldAskAgain(int want, int current, int panelLongSide, bool recording) {
    // Comes first, so an unchanged edge is not asked for again even while recording.
    if (want == current) {
        return false;
    }
    double larger = std::max(want, current);
    // At least 1, so a current edge of 0 does not divide by zero.
    double smaller = std::max(std::min(want, current), 1);
    // From 1688, an edge of 1900 is a ratio of about 1.13 and is not enough by itself; 1950 is
    // about 1.16 and is.
    return larger / smaller >= 1.15 || want == panelLongSide || recording;
}

} // namespace obrisk
