#pragma once

// The latest picture of a streamed device's video, decoded from the same samples the view shows, so
// screenshots, text recognition and frame identities can read it from any thread.
//
//   FrameDecoder decoder(clock);
//   decoder.setEnabled();
//   auto picture = decoder.decode(sample);              // reader thread; the picture it gave, if any
//   auto latest = decoder.latest();                     // {picture, "dec:<count>"}, any thread
//   auto first = decoder.waitForLatest(1500ms);         // blocks a plain thread on the clock
//
// The decoder is rebuilt whenever the samples' format changes (a new stream after a rotation, a
// new configuration); a failed rebuild is tried again with the next sample, and a sample the
// decoder rejects leaves the previous picture in place. Pictures stay in the decoder's own form
// until someone asks for pixels. FFmpeg stays inside.

#include "Devices/Stream/AnnexBPacker.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class FrameDecoder {
public:
    struct Latest {
        std::shared_ptr<const DecodedPicture> picture;
        std::string identity; // "dec:" and the number of pictures decoded so far
    };

    explicit FrameDecoder(Clock& clock = Clock::live());
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void setEnabled();
    bool enabled() const;

    // The reader's thread only. The newest picture this sample gave, if any.
    std::shared_ptr<const DecodedPicture> decode(const VideoSample& sample);

    std::optional<Latest> latest() const;
    // The latest picture, waiting up to `limit` on the clock while there is none yet.
    std::optional<Latest> waitForLatest(Clock::Duration limit) const;

    // Pictures decoded so far.
    std::int64_t count() const;

private:
    struct State;
    struct Codec;
    Clock& clock_;
    std::shared_ptr<State> state_;
    std::unique_ptr<Codec> codec_; // reader thread only
};

} // namespace obrisk
