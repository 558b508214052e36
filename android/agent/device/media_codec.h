#pragma once

// The host build's media codec: the calls the agent makes of a device encoder (format keys,
// surface input, output polling, live parameters), backed by libavcodec. Status codes follow the
// device convention: 0 for success, negative for a failure.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace obrisk::agent::device {

class NativeWindow;

inline constexpr int mediaOk = 0;
inline constexpr int mediaErrorUnknown = -10000;
inline constexpr int mediaErrorInvalidState = -10001;
inline constexpr int mediaErrorUnsupported = -10002;
inline constexpr int mediaErrorInvalidParameter = -10003;

inline constexpr ssize_t infoTryAgainLater = -1;
inline constexpr ssize_t infoOutputFormatChanged = -2;
inline constexpr ssize_t infoOutputBuffersChanged = -3;

inline constexpr std::uint32_t bufferFlagKeyFrame = 1;
inline constexpr std::uint32_t bufferFlagCodecConfig = 2;
inline constexpr std::uint32_t bufferFlagEndOfStream = 4;
inline constexpr std::uint32_t configureFlagEncode = 1;
inline constexpr std::int32_t colorFormatSurface = 2130708361;

class MediaFormat {
public:
    void setInt32(const std::string& key, std::int32_t v) { values_[key] = v; }
    void setInt64(const std::string& key, std::int64_t v) { values_[key] = v; }
    void setFloat(const std::string& key, float v) { values_[key] = v; }
    void setString(const std::string& key, std::string v) { values_[key] = std::move(v); }
    void setBuffer(const std::string& key, std::vector<std::uint8_t> v) { values_[key] = std::move(v); }
    bool getInt32(const std::string& key, std::int32_t* out) const;
    bool getInt64(const std::string& key, std::int64_t* out) const;
    bool getFloat(const std::string& key, float* out) const;
    bool getString(const std::string& key, std::string* out) const;
    // The buffer stays owned by the format.
    bool getBuffer(const std::string& key, const void** data, std::size_t* size) const;

private:
    std::map<std::string,
             std::variant<std::int32_t, std::int64_t, float, std::string, std::vector<std::uint8_t>>>
        values_;
};

struct BufferInfo {
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::int64_t presentationTimeUs = 0;
    std::uint32_t flags = 0;
};

// The stand-in encoder can be made to misbehave the ways a device encoder may, so that the agent's
// checks of what an encoder hands out are seen to hold: OBRISK_AGENT_ENCODER_FAULTS is a comma list
// with one entry per encoder made, in order ("none" or empty for a sound one): "annex-b" (frames
// without a start code), "end-of-stream" (an empty buffer that ends the stream), "output-range" (a
// buffer's size beyond its capacity), "codec-config" (a parameter set larger than any packet),
// "format-dimensions" (an output format without a width).
class MediaCodec {
public:
    // An encoder for "video/avc", or null for any other type.
    static std::unique_ptr<MediaCodec> createEncoderByType(const std::string& mime);
    ~MediaCodec();

    // With "repeat-previous-frame-after" (microseconds), a surface that shows nothing new for that
    // long has its last picture encoded again, and again after each such wait, as a device's does.
    int configure(const MediaFormat& format, NativeWindow* surface, void* crypto, std::uint32_t flags);
    // The input surface, holding one reference for the caller.
    int createInputSurface(NativeWindow** window);
    int start();
    int stop();
    ssize_t dequeueOutputBuffer(BufferInfo* info, std::int64_t timeoutUs);
    std::uint8_t* getOutputBuffer(std::size_t index, std::size_t* capacity);
    // A new format owned by the caller.
    MediaFormat* getOutputFormat();
    int releaseOutputBuffer(std::size_t index, bool render);
    // Live changes: "video-bitrate", "request-sync", "drop-input-frames".
    int setParameters(const MediaFormat& params);

    struct Impl;

private:
    explicit MediaCodec(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk::agent::device
