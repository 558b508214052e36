#pragma once

// The pictures of a bridged iPhone: Annex-B chunks from the bridge decoded with FFmpeg's HEVC
// decoder, the newest picture kept for screenshots, and for every picture the part of it that is
// the phone's screen (the bridge may pad the picture to the right and at the bottom).
//
//   IPhoneFrameDecoder decoder([](PixelSize visible, std::uint64_t generation, bool changed) { ... });
//   decoder.decode(chunk, generation);     // the video reader's thread
//   decoder.resetStream();                 // same thread, when a newer generation is announced
//   auto latest = decoder.latest();        // any thread
//
// The decoder is opened from the stream's parameter sets and reopened when they change or after a
// reset; a chunk it rejects is dropped and the previous picture stays. FFmpeg stays inside.

#include "Devices/Stream/DecodedPicture.h"
#include "Devices/iPhone/Stream/HEVCDecodeState.h"
#include "Devices/iPhone/Stream/IPhoneScreen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace obrisk {

class IPhoneFrameDecoder {
public:
    // Called on the decoding thread for every picture shown.
    using OnFrame = std::function<void(PixelSize visible, std::uint64_t generation, bool changed)>;
    // Also called on the decoding thread, with the picture (cut to its visible size) and that size,
    // before `OnFrame`.
    using OnPicture = std::function<void(const std::shared_ptr<const DecodedPicture>&, PixelSize visible)>;

    struct Latest {
        std::shared_ptr<const DecodedPicture> picture;
        std::int64_t count = 0; // pictures presented since the decoder was made
        PixelSize visible;
    };

    static constexpr const char* noFrameText = "No decoded iPhone frame has arrived yet.";

    explicit IPhoneFrameDecoder(OnFrame onFrame, OnPicture onPicture = {});
    ~IPhoneFrameDecoder();
    IPhoneFrameDecoder(const IPhoneFrameDecoder&) = delete;
    IPhoneFrameDecoder& operator=(const IPhoneFrameDecoder&) = delete;

    void decode(std::span<const std::uint8_t> chunk, std::uint64_t generation);
    void resetStream();

    std::optional<Latest> latest() const;
    // The visible screen of the newest picture as opaque BGRA; none before the first picture.
    std::optional<RasterImage> screenshot() const;

    // The visible size of a picture of this stream, measured again on a size change, while no size
    // is chosen, and on every 60th request.
    PixelSize visibleSize(int width, int height, const LumaPlane& plane);

    // Decoder openings so far: once at the start and again for new parameter sets or after a reset.
    int openings() const { return openings_; }
    std::int64_t changedFrames() const;

private:
    struct Codec;
    struct Visible {
        PixelSize chosen;
        PixelSize extent;
        std::int64_t frames = 0;
        PixelSize encoded;
    };
    void present(std::shared_ptr<const DecodedPicture> picture, const LumaPlane& plane, PixelSize visible,
                 std::uint64_t generation);

    OnFrame onFrame_;
    OnPicture onPicture_;
    std::unique_ptr<Codec> codec_; // decoding thread only
    HEVCDecodeState state_;
    HEVCDecodeState::Bytes parameterSets_;
    int openings_ = 0;

    mutable std::mutex latestMutex_;
    Latest latest_;
    mutable std::mutex motionMutex_;
    FrameChange motion_;
    std::mutex visibleMutex_;
    Visible visible_;
};

} // namespace obrisk
