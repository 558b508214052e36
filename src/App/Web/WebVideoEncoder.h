#pragma once

// Turns one uncompressed picture into one encoded frame for a browser page: an H.264 access unit
// in Annex B form (every unit behind 00 00 00 01, the sequence and picture parameter sets in front
// of every key frame, so a page can start its decoder at any key frame), or a complete JPEG.
//
//   WebVideoEncoder encoder(WebCodec::h264);
//   encoder.needsKey = true;                              // the page asked for a key frame
//   WebVideoEncoder::Output out = encoder.encode(pixels); // throws WebEncodeFailure
//
// The H.264 session is made on the first frame at the picture's own size and made again whenever
// that size changes; each new session starts with a key frame. Key frames come only when asked
// for: a page's decoder asks when it starts or loses its place. One frame is in the encoder at a
// time and none is held back (no look-ahead, no B-frames). One stream's thread uses an encoder.
// Light header: FFmpeg stays inside.

#include "App/Web/WebCodec.h"
#include "App/Web/WebPixels.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// An encoder failure with the encoder's status code and no text of its own beyond a generic one.
class WebEncodeFailure : public std::exception {
public:
    enum class Kind : std::uint8_t { session, frame };
    WebEncodeFailure(Kind kind, int status);
    Kind kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_;
    int status_;
    std::string text_;
};

struct H264Packets {
    // The Annex B bytes with every unit behind a four-byte start code, and the parameter sets (in
    // the same form) in front when `parameterSets` is given. Nothing when `units` does not begin
    // with a start code or holds an empty unit.
    static std::optional<std::string> annexB(std::string_view units, std::string_view parameterSets = {});
};

class WebVideoEncoder {
public:
    struct Output {
        std::string data;
        bool isKey = true; // always for JPEG
        // The picture's own size. H.264 codes an odd side one larger (its last row or column
        // repeated); the page crops it back to this size.
        int width = 0;
        int height = 0;
    };

    explicit WebVideoEncoder(WebCodec codec);
    ~WebVideoEncoder();
    WebVideoEncoder(const WebVideoEncoder&) = delete;
    WebVideoEncoder& operator=(const WebVideoEncoder&) = delete;

    WebCodec codec() const noexcept { return codec_; }
    // Throws WebEncodeFailure: `session` when no encoder can be made for the size, `frame` when
    // this picture can't be read or encoded.
    Output encode(const WebPixelBuffer& pixels);

    // The next frame is a key frame; set by the owner, and by every new session.
    bool needsKey = true;

    static constexpr double jpegQuality = 0.75;
    // Bits per pixel per second of the H.264 stream.
    static constexpr std::int64_t bitsPerPixel = 6;

private:
    struct Session;
    void makeSession(int width, int height);

    WebCodec codec_;
    std::unique_ptr<Session> session_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
};

} // namespace obrisk
