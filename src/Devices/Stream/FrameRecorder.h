#pragma once

// A movie of a device's screen, fed by its frame source on every frame and stamped with the time
// each frame was appended, so the movie plays at the pace frames arrived.
//
//   auto recorder = FrameRecorder::make("/tmp/take.mov", 1170, 2532, 90);   // throws ControlError
//   auto recording = FeedRecording::follow(*feed, recorder, clock);          // each frame appended
//   ...
//   recording.reset();
//   std::filesystem::path file = co_await recorder->stop();                // throws ControlError
//
// H.264 in a QuickTime movie when the extension is "mov" (any case), MPEG-4 otherwise. A frame source
// has each frame converted into the encoder's own picture layout, in a buffer of a bounded queue, and
// returns at once; the recorder's thread hands the queued pictures to the encoder, which encodes each
// on that thread or, where the pixels a second need it and the cores allow, splits it among threads
// of its own. While the queue is full the recorder is not ready for more, and the frames refused are dropped
// (as a real-time input does) and counted. After stop() begins nothing more is appended. Once the recording
// is over its buffers, the encoder's pictures and what the heap kept of them go back to the kernel.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Stream/RecorderIntake.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>

namespace obrisk {

class FrameRecorder : public RecorderIntake, public std::enable_shared_from_this<FrameRecorder> {
public:
    // Buffers handed out at once: one being filled, two waiting, so a frame that the encoder takes
    // longer over does not cost a dropped frame, and the one the encoder works on, which the movie
    // keeps until the next comes (to show it again at the stop). Each holds a picture of 1.5 bytes a
    // pixel, 4.5 MB at a phone's full size, where the screen's own pixels take 12 MB.
    static constexpr std::size_t poolSize = 4;

    // `rotation`: degrees counter-clockwise a player turns the picture to show it upright.
    // Throws ControlError failed "Recording didn't start: <reason>." when the movie cannot be made.
    static std::shared_ptr<FrameRecorder> make(std::filesystem::path file, int width, int height,
                                               double rotation = 0, Clock& clock = Clock::live());
    ~FrameRecorder() override;

    // Ends the recording and answers the file; throws ControlError failed "The recording didn't
    // finish: <reason>." when the movie could not be completed, and recordingWithoutVideoText when
    // no picture came (the file is removed: it holds no video).
    boost::asio::awaitable<std::filesystem::path> stop();

    bool isStopping() const override;
    // A frame source asks once for each frame; every refusal before stop() is one dropped frame.
    bool isReadyForMoreMediaData() const override;
    std::unique_ptr<RecorderBuffer> nextBuffer() override;
    bool hasStarted() const override;
    void startTimeline(Clock::TimePoint at) override;
    void append(std::unique_ptr<RecorderBuffer> buffer, Clock::TimePoint at) override;

    const std::filesystem::path& file() const noexcept;
    // Frames handed to the encoder so far.
    std::size_t appendedCount() const;
    // Frames dropped because the queue was full.
    std::size_t droppedCount() const;

private:
    struct State;
    explicit FrameRecorder(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace obrisk
