#pragma once

// Recordings of a device's screen into a movie file, QuickTime when the file's extension is "mov"
// (in any case), MPEG-4 otherwise. Both prepare the file when made: its folder is created when
// missing and a file already at the path is replaced.
//
// PassthroughRecorder stores an agent stream's compressed samples as they are, without encoding
// again. The file starts at the first key frame (everything before it is dropped) and keeps the
// stream's own times from there; its last sample lasts until the finish, as long after its own time
// as the finish came after it arrived. Samples are written on the recorder's own thread, and at most
// 240 may wait for it: beyond that the recording fails rather than growing.
//
//   PassthroughRecorder recording(path);
//   recording.append(sample, flags & flagKeyFrame);      // reader thread, never throws
//   std::filesystem::path file = recording.finish();     // blocks up to about a second; ControlError
//
// PixelRecorder encodes 8-bit RGBA frames with H.264 at the requested size rounded down to even
// numbers; a frame of another size is scaled to fit, centred, with black around it. Each frame is
// timed by when it arrived. The frame's own thread only copies it: the recorder's thread converts
// and encodes it, and a frame that comes while that thread is still busy with the one before is
// dropped, so a slow encoder costs the movie frames rather than holding up the frames' source.
//
//   PixelRecorder recording(path, 1081, 2401, clock);    // a 1080 × 2400 movie
//   recording.append(rgba, rowBytes, 1081, 2401);        // never throws; dropped while busy or finished
//   recording.finish();                                  // writes what it took; a second answers alike
//
// Failures of either are ControlError::failed with a sentence for the person; a file that cannot
// be prepared throws the file system's error. A recording that no picture reached fails with
// recordingWithoutVideoText and leaves no file: a movie without video is no recording. FFmpeg stays
// inside.

#include "Devices/Stream/AnnexBPacker.h"
#include "Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace obrisk {

// What every recorder of a device's screen says when it ends before any picture reached it.
inline constexpr std::string_view recordingWithoutVideoText = "The recording ended before any video arrived.";

class PassthroughRecorder {
public:
    static constexpr std::size_t waitingLimit = 240;

    explicit PassthroughRecorder(std::filesystem::path file, Clock& clock = Clock::live());
    ~PassthroughRecorder();
    PassthroughRecorder(const PassthroughRecorder&) = delete;
    PassthroughRecorder& operator=(const PassthroughRecorder&) = delete;

    void append(const VideoSample& sample, bool isKeyFrame);
    std::filesystem::path finish();

    const std::filesystem::path& file() const { return file_; }

private:
    struct State;
    std::filesystem::path file_;
    std::shared_ptr<State> state_;
};

class PixelRecorder {
public:
    PixelRecorder(std::filesystem::path file, int width, int height, Clock& clock = Clock::live());
    ~PixelRecorder();
    PixelRecorder(const PixelRecorder&) = delete;
    PixelRecorder& operator=(const PixelRecorder&) = delete;

    void append(const std::uint8_t* rgba, std::size_t rowBytes, int width, int height);
    std::filesystem::path finish();

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct State;
    std::filesystem::path file_;
    int width_;
    int height_;
    std::unique_ptr<State> state_;
};

// Whether a movie at `file` is a QuickTime movie (else MPEG-4).
bool recordsQuickTime(const std::filesystem::path& file);

} // namespace obrisk
