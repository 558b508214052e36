#include "Devices/Android/Stream/AgentFrameDecoder.h"

#include "Devices/Android/Stream/AgentVideoAV.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace obrisk {

namespace framedecoder_detail {

// Room past a converted picture's end for the conversion's widest write.
constexpr std::size_t conversionOverrun = 256;

struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// One conversion context per thread, remade only when sizes or formats change.
SwsContext* scalerFor(const AVFrame& frame, int width, int height) {
    thread_local std::unique_ptr<SwsContext, ScalerFree> cached;
    SwsContext* scaler = sws_getCachedContext(cached.release(), frame.width, frame.height,
                                              static_cast<AVPixelFormat>(frame.format), width, height,
                                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    cached.reset(scaler);
    return scaler;
}

} // namespace framedecoder_detail

DecodedPicture::DecodedPicture(std::unique_ptr<Frame> frame) : frame_(std::move(frame)) { }
DecodedPicture::~DecodedPicture() = default;

std::shared_ptr<const DecodedPicture> DecodedPicture::fromImage(std::shared_ptr<const RasterImage> image) {
    if (!image || !image->isValid() || image->format != PixelFormat::bgra8 ||
        image->bytesPerRow > static_cast<std::size_t>(INT32_MAX)) {
        return nullptr;
    }
    agentvideo::Frame frame(av_frame_alloc());
    if (!frame) {
        return nullptr;
    }
    // The frame reads the image's own pixels, which it keeps alive, instead of a copy of them.
    auto* held = new std::shared_ptr<const RasterImage>(image);
    AVBufferRef* buffer = av_buffer_create(
        const_cast<std::uint8_t*>(image->pixels.data()), image->pixels.size(),
        [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const RasterImage>*>(opaque); },
        held, AV_BUFFER_FLAG_READONLY);
    if (!buffer) {
        delete held;
        return nullptr;
    }
    frame->buf[0] = buffer;
    frame->data[0] = buffer->data;
    frame->linesize[0] = static_cast<int>(image->bytesPerRow);
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = image->width;
    frame->height = image->height;
    return std::make_shared<const DecodedPicture>(std::make_unique<Frame>(Frame{std::move(frame)}));
}

int DecodedPicture::width() const {
    return frame_->frame->width;
}
int DecodedPicture::height() const {
    return frame_->frame->height;
}

RasterImage DecodedPicture::image() const {
    return image(width(), height());
}

RasterImage DecodedPicture::image(int width, int height) const {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const AVFrame& frame = *frame_->frame;
    SwsContext* scaler = framedecoder_detail::scalerFor(frame, width, height);
    if (!scaler) {
        return {};
    }
    RasterImage image;
    image.width = width;
    image.height = height;
    image.format = PixelFormat::bgra8;
    image.bytesPerRow = static_cast<std::size_t>(width) * 4;
    const std::size_t size = image.bytesPerRow * static_cast<std::size_t>(height);
    // The conversion's vector code writes whole groups of pixels, so the last row can run past the
    // picture's end (by 32 bytes for a 1080-pixel row): it writes into room for that, cut off after.
    // Every pixel is written, opaque, so nothing is filled first.
    image.pixels.resize(size + framedecoder_detail::conversionOverrun);
    std::uint8_t* target[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int targetStride[4] = {static_cast<int>(image.bytesPerRow), 0, 0, 0};
    if (sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, target, targetStride) != height) {
        return {};
    }
    image.pixels.resize(size);
    return image;
}

struct AgentFrameDecoder::State {
    mutable std::mutex mutex;
    std::condition_variable arrived; // told of every decoded picture
    bool enabled = false;
    std::shared_ptr<const DecodedPicture> picture;
    std::int64_t count = 0;
};

struct AgentFrameDecoder::Codec {
    std::shared_ptr<const VideoFormat> format;
    agentvideo::CodecContext context;
    // Made with the first decoder: a stream that is never decoded needs none.
    agentvideo::Packet packet;
};

AgentFrameDecoder::AgentFrameDecoder(Clock& clock)
    : clock_(clock), state_(std::make_shared<State>()), codec_(std::make_unique<Codec>()) { }

AgentFrameDecoder::~AgentFrameDecoder() = default;

void AgentFrameDecoder::setEnabled() {
    std::lock_guard lock(state_->mutex);
    state_->enabled = true;
}

bool AgentFrameDecoder::enabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
}

std::int64_t AgentFrameDecoder::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

std::shared_ptr<const DecodedPicture> AgentFrameDecoder::decode(const VideoSample& sample) {
    Codec& codec = *codec_;
    if (!sample.format) {
        return nullptr;
    }
    if (!codec.context || !codec.format || !(*codec.format == *sample.format)) {
        // Slice threads where the encoder cut its pictures into slices: no picture is held back.
        codec.context = agentvideo::openDecoder(sample.format->codec, sample.format->parameterSets, 0);
        codec.format = codec.context ? sample.format : nullptr;
        if (!codec.context) {
            return nullptr; // tried again with the next sample
        }
    }
    if (!codec.packet) {
        codec.packet.reset(av_packet_alloc());
    }
    if (!codec.packet || sample.data.empty()) {
        return nullptr;
    }
    AVPacket& packet = *codec.packet;
    if (av_new_packet(&packet, static_cast<int>(sample.data.size())) < 0) {
        return nullptr;
    }
    std::copy(sample.data.begin(), sample.data.end(), packet.data);
    packet.pts = sample.ptsMicros;
    int sent = avcodec_send_packet(codec.context.get(), &packet);
    av_packet_unref(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return nullptr;
    }
    std::shared_ptr<const DecodedPicture> newest;
    for (;;) {
        agentvideo::Frame frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(codec.context.get(), frame.get()) < 0) {
            break;
        }
        auto picture = std::make_shared<const DecodedPicture>(
            std::make_unique<DecodedPicture::Frame>(DecodedPicture::Frame{std::move(frame)}));
        {
            std::lock_guard lock(state_->mutex);
            state_->picture = picture;
            ++state_->count;
        }
        state_->arrived.notify_all();
        newest = std::move(picture);
    }
    return newest;
}

std::optional<AgentFrameDecoder::Latest> AgentFrameDecoder::latest() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->picture) {
        return std::nullopt;
    }
    return Latest{state_->picture, "dec:" + std::to_string(state_->count)};
}

std::optional<AgentFrameDecoder::Latest> AgentFrameDecoder::waitForLatest(Clock::Duration limit) const {
    if (auto found = latest()) {
        return found;
    }
    auto over = std::make_shared<bool>(false); // guarded by the state's mutex
    std::stop_source cancel;
    clock_.sleepAsync(limit, cancel.get_token(), [state = state_, over](bool) {
        {
            std::lock_guard lock(state->mutex);
            *over = true;
        }
        state->arrived.notify_all();
    });
    {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait(lock, [&] { return state_->picture || *over; });
    }
    cancel.request_stop();
    return latest();
}

} // namespace obrisk
