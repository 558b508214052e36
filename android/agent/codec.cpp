#include "codec.h"

#include "device/native_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace obrisk::agent::codec {

namespace {

constexpr const char* mime = "video/avc";

Error mediaStatus(const char* what, int status) {
    return Error::make(ErrorKind::other, std::string(what) + ": media status " + std::to_string(status));
}

std::uint32_t scaledEven(double value) {
    const double clamped = std::clamp(value, 0.0, 4294967295.0);
    const auto truncated = static_cast<std::uint32_t>(clamped);
    return std::max<std::uint32_t>(truncated & ~1u, 2);
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> encodeSize(std::int32_t width, std::int32_t height,
                                                   std::uint32_t maxSize) {
    const double longer = static_cast<double>(std::max(width, height));
    const double scale = std::min(static_cast<double>(maxSize) / longer, 1.0);
    return {scaledEven(width * scale), scaledEven(height * scale)};
}

std::int32_t initialBitrate(std::uint32_t width, std::uint32_t height, std::int32_t fps,
                            std::uint32_t requested) {
    if (requested != 0) {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(requested, 2147483647u));
    }
    const std::int64_t automatic = static_cast<std::int64_t>(width) * height * fps / 8;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(automatic, 1'000'000, 40'000'000));
}

std::unique_ptr<device::MediaFormat> encoderFormat(std::uint32_t width, std::uint32_t height,
                                                   std::int32_t fps, std::int32_t bitrate) {
    auto f = std::make_unique<device::MediaFormat>();
    f->setString("mime", mime);
    f->setInt32("width", static_cast<std::int32_t>(width));
    f->setInt32("height", static_cast<std::int32_t>(height));
    f->setInt32("color-format", device::colorFormatSurface);
    f->setInt32("frame-rate", fps);
    f->setInt32("bitrate", bitrate);
    f->setInt32("bitrate-mode", 2);
    f->setInt32("i-frame-interval", 60);
    f->setInt32("intra-refresh-period", fps * 10);
    f->setInt32("latency", 0);
    f->setInt32("priority", 0);
    f->setInt32("max-bframes", 0);
    f->setInt64("repeat-previous-frame-after", 100000);
    f->setFloat("max-fps-to-encoder", static_cast<float>(fps));
    return f;
}

Result<std::unique_ptr<Encoder>> Encoder::create(const bridge::Bridge& bridge, JNIEnv* env,
                                                 std::uint32_t width, std::uint32_t height, std::int32_t fps,
                                                 std::uint32_t bitrate) {
    auto format = encoderFormat(width, height, fps, initialBitrate(width, height, fps, bitrate));
    std::unique_ptr<Encoder> encoder(new Encoder());
    encoder->codec_ = device::MediaCodec::createEncoderByType(mime);
    if (!encoder->codec_) {
        return Error::make(ErrorKind::other, "H.264 encoder unavailable");
    }
    if (int s = encoder->codec_->configure(*format, nullptr, nullptr, device::configureFlagEncode); s != 0) {
        return mediaStatus("configure", s);
    }
    if (int s = encoder->codec_->createInputSurface(&encoder->window_); s != 0) {
        return mediaStatus("createInputSurface", s);
    }
    if (encoder->window_ == nullptr) {
        return Error::make(ErrorKind::other, "null codec input surface");
    }
    jobject surface = device::windowToSurface(env, encoder->window_);
    if (surface == nullptr) {
        env->ExceptionClear();
        return Error::make(ErrorKind::other, "ANativeWindow_toSurface failed");
    }

    Status outcome;
    if (int s = encoder->codec_->start(); s != 0) {
        outcome = mediaStatus("start", s);
    } else {
        encoder->started_ = true;
        outcome =
            bridge.capture(env, surface, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    }
    // Only the Java wrapper goes; the encoder keeps its window.
    jclass surfaceClass = env->GetObjectClass(surface);
    jmethodID release = env->GetMethodID(surfaceClass, "release", "()V");
    if (release != nullptr) {
        env->CallVoidMethod(surface, release);
    }
    if (env->ExceptionCheck()) {
        outcome = bridge::java(env, "Java exception was thrown");
    }
    env->DeleteLocalRef(surfaceClass);
    env->DeleteLocalRef(surface);
    if (outcome) {
        return *outcome;
    }
    return encoder;
}

Encoder::~Encoder() {
    if (started_) {
        codec_->stop();
    }
    codec_.reset();
    if (window_ != nullptr) {
        window_->release();
    }
}

Result<Output> Encoder::output() {
    device::BufferInfo info;
    const ssize_t index = codec_->dequeueOutputBuffer(&info, 10'000);
    if (index >= 0) {
        std::size_t capacity = 0;
        const std::uint8_t* data = codec_->getOutputBuffer(static_cast<std::size_t>(index), &capacity);
        const bool inRange =
            info.offset >= 0 && info.size >= 0 &&
            static_cast<std::size_t>(info.offset) + static_cast<std::size_t>(info.size) <= capacity &&
            (data != nullptr || info.size == 0);
        if (!inRange) {
            codec_->releaseOutputBuffer(static_cast<std::size_t>(index), false);
            return Error::make(ErrorKind::other, "invalid encoder output range");
        }
        return Output{Buffer{static_cast<std::size_t>(index), info.offset, info.size, info.presentationTimeUs,
                             info.flags, data}};
    }
    if (index == device::infoTryAgainLater || index == device::infoOutputBuffersChanged) {
        return Output{Idle{}};
    }
    if (index == device::infoOutputFormatChanged) {
        std::unique_ptr<device::MediaFormat> format(codec_->getOutputFormat());
        if (!format) {
            return Error::make(ErrorKind::other, "null output format");
        }
        return Output{FormatChanged{std::move(format)}};
    }
    return Error::make(ErrorKind::other, "dequeueOutputBuffer: " + std::to_string(index));
}

void Encoder::release(std::size_t index) {
    codec_->releaseOutputBuffer(index, false);
}

Status Encoder::parameter(const char* key, std::int32_t value) {
    device::MediaFormat params;
    params.setInt32(key, value);
    if (int s = codec_->setParameters(params); s != 0) {
        return mediaStatus(key, s);
    }
    return std::nullopt;
}

} // namespace obrisk::agent::codec
