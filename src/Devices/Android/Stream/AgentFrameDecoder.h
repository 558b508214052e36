#pragma once

// The latest picture of an agent's video stream, decoded from the same samples the view shows, so
// screenshots, text recognition and frame identities can read it from any thread.
//
//   AgentFrameDecoder decoder(clock);
//   decoder.setEnabled();
//   auto picture = decoder.decode(sample);              // reader thread; the picture it gave, if any
//   auto latest = decoder.latest();                     // {picture, "dec:<count>"}, any thread
//   auto first = decoder.waitForLatest(1500ms);         // blocks a plain thread on the clock
//
// The decoder is rebuilt whenever the samples' format changes (a new stream after a rotation, a
// new configuration); a failed rebuild is tried again with the next sample, and a sample the
// decoder rejects leaves the previous picture in place. Pictures stay in the decoder's own form
// until someone asks for pixels. FFmpeg stays inside.

#include "Devices/Android/Stream/AnnexBPacker.h"
#include "Devices/Contract/FrameFeed.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

// One decoded picture; what the backend's frame feed carries.
class DecodedPicture final : public DecodedFrame {
public:
    struct Frame;
    explicit DecodedPicture(std::unique_ptr<Frame> frame);
    // A picture of opaque BGRA pixels (a capture device's), which it shares rather than copies; none
    // for an image that cannot be read or is not BGRA.
    static std::shared_ptr<const DecodedPicture> fromImage(std::shared_ptr<const RasterImage> image);
    ~DecodedPicture() override;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    int width() const override;
    int height() const override;
    // Opaque BGRA pixels at the picture's own size, or scaled to `width` × `height`; an empty
    // image when the conversion fails.
    RasterImage image() const override;
    RasterImage image(int width, int height) const;

private:
    std::unique_ptr<Frame> frame_;
};

class AgentFrameDecoder {
public:
    struct Latest {
        std::shared_ptr<const DecodedPicture> picture;
        std::string identity; // "dec:" and the number of pictures decoded so far
    };

    explicit AgentFrameDecoder(Clock& clock = Clock::live());
    ~AgentFrameDecoder();
    AgentFrameDecoder(const AgentFrameDecoder&) = delete;
    AgentFrameDecoder& operator=(const AgentFrameDecoder&) = delete;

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
