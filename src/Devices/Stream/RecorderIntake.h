#pragma once

// What a frame source hands a movie recorder on every frame: a buffer from the recorder's pool,
// filled straight from the source's pixels, then appended with the time it arrived.
//
//   if (!into.isStopping() && into.isReadyForMoreMediaData()) {
//       auto buffer = into.nextBuffer();
//       if (buffer && buffer->fill(pixels, bytesPerRow)) into.append(std::move(buffer), clock.now());
//   }
//
// Light header.

#include "Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace obrisk {

// A buffer of a recorder's pool, for one frame of the recording's size.
class RecorderBuffer {
public:
    virtual ~RecorderBuffer() = default;
    virtual std::size_t width() const = 0;
    virtual std::size_t height() const = 0;
    // Takes the frame from `pixels`: height() rows of 32-bit BGRA pixels `bytesPerRow` apart, each of
    // width() pixels at least. False when it could not (the buffer is then not to be appended).
    virtual bool fill(const std::uint8_t* pixels, std::size_t bytesPerRow) = 0;
};

// What a frame source needs of a movie recorder it feeds on every frame.
class RecorderIntake {
public:
    virtual ~RecorderIntake() = default;
    // Read under the recorder's own lock.
    virtual bool isStopping() const = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    // A buffer from the pool; nothing without a pool or a free buffer.
    virtual std::unique_ptr<RecorderBuffer> nextBuffer() = 0;
    virtual bool hasStarted() const = 0;
    // Starts the timeline at the first appended frame and marks the recorder started.
    virtual void startTimeline(Clock::TimePoint at) = 0;
    virtual void append(std::unique_ptr<RecorderBuffer> buffer, Clock::TimePoint at) = 0;
};

} // namespace obrisk
