#include "Devices/Stream/FrameDecoder.h"

#include "Devices/Stream/DecodedPictureImpl.h"
#include "Devices/Stream/StreamCodec.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace obrisk {

struct FrameDecoder::State {
    mutable std::mutex mutex;
    std::condition_variable arrived; // told of every decoded picture
    bool enabled = false;
    std::shared_ptr<const DecodedPicture> picture;
    std::int64_t count = 0;
};

struct FrameDecoder::Codec {
    std::shared_ptr<const VideoFormat> format;
    streamcodec::CodecContext context;
    // Made with the first decoder: a stream that is never decoded needs none.
    streamcodec::Packet packet;
};

FrameDecoder::FrameDecoder(Clock& clock)
    : clock_(clock), state_(std::make_shared<State>()), codec_(std::make_unique<Codec>()) { }

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::setEnabled() {
    std::lock_guard lock(state_->mutex);
    state_->enabled = true;
}

bool FrameDecoder::enabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
}

std::int64_t FrameDecoder::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

std::shared_ptr<const DecodedPicture> FrameDecoder::decode(const VideoSample& sample) {
    Codec& codec = *codec_;
    if (!sample.format) {
        return nullptr;
    }
    if (!codec.context || !codec.format || !(*codec.format == *sample.format)) {
        // Slice threads where the encoder cut its pictures into slices: no picture is held back.
        codec.context = streamcodec::openDecoder(sample.format->codec, sample.format->parameterSets, 0);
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
        streamcodec::Frame frame(av_frame_alloc());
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

std::optional<FrameDecoder::Latest> FrameDecoder::latest() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->picture) {
        return std::nullopt;
    }
    return Latest{state_->picture, "dec:" + std::to_string(state_->count)};
}

std::optional<FrameDecoder::Latest> FrameDecoder::waitForLatest(Clock::Duration limit) const {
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
