#pragma once

// One encoder session: an H.264 encoder fed from a surface that the Java bridge mirrors the
// display into, polled for output in 10 ms steps.

#include "bridge.h"
#include "device/media_codec.h"
#include "sockets.h"

#include <memory>
#include <utility>
#include <variant>

namespace obrisk::agent::codec {

// The encode size for a display of w x h under `maxSize`: scaled to fit, even, at least 2.
std::pair<std::uint32_t, std::uint32_t> encodeSize(std::int32_t width, std::int32_t height,
                                                   std::uint32_t maxSize);

// The bitrate an encoder starts with: the request (capped to int32) or, for 0, one derived from
// the picture size and frame rate within 1 to 40 Mbit/s.
std::int32_t initialBitrate(std::uint32_t width, std::uint32_t height, std::int32_t fps,
                            std::uint32_t requested);

// The encoder's configuration, in the order the keys are set.
std::unique_ptr<device::MediaFormat> encoderFormat(std::uint32_t width, std::uint32_t height,
                                                   std::int32_t fps, std::int32_t bitrate);

struct Idle { };
struct FormatChanged {
    std::unique_ptr<device::MediaFormat> format;
};
struct Buffer {
    std::size_t index = 0;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::int64_t ptsMicros = 0;
    std::uint32_t flags = 0;
    const std::uint8_t* data = nullptr;
};
using Output = std::variant<Idle, FormatChanged, Buffer>;

class Encoder final : public sockets::DropSwitch {
public:
    // A started encoder whose surface the Java capture is feeding.
    static Result<std::unique_ptr<Encoder>> create(const bridge::Bridge& bridge, JNIEnv* env,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::int32_t fps, std::uint32_t bitrate);
    ~Encoder();

    Result<Output> output();
    void release(std::size_t index);
    Status parameter(const char* key, std::int32_t value);
    Status dropInputFrames(bool drop) override { return parameter("drop-input-frames", drop ? 1 : 0); }

private:
    Encoder() = default;
    std::unique_ptr<device::MediaCodec> codec_;
    device::NativeWindow* window_ = nullptr;
    bool started_ = false;
};

} // namespace obrisk::agent::codec
