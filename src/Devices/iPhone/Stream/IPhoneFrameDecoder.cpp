#include "IPhoneFrameDecoder.h"

#include "Devices/Stream/DecodedPictureImpl.h"
#include "Devices/Stream/StreamCodec.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace obrisk {

struct IPhoneFrameDecoder::Codec {
    streamcodec::CodecContext context;
    streamcodec::Packet packet{av_packet_alloc()};
};

IPhoneFrameDecoder::IPhoneFrameDecoder(OnFrame onFrame, OnPicture onPicture)
    : onFrame_(std::move(onFrame)), onPicture_(std::move(onPicture)), codec_(std::make_unique<Codec>()) { }

IPhoneFrameDecoder::~IPhoneFrameDecoder() = default;

void IPhoneFrameDecoder::decode(std::span<const std::uint8_t> chunk, std::uint64_t generation) {
    auto unit = state_.consume(chunk);
    if (!unit) {
        return;
    }
    auto configuration = state_.configuration();
    if (!configuration) {
        return;
    }
    if (*configuration != parameterSets_ || !codec_->context) {
        parameterSets_ = *configuration;
        codec_->context = streamcodec::openDecoder(AgentWire::Codec::hevc, parameterSets_);
        ++openings_;
    }
    if (!codec_->context || !codec_->packet) {
        return;
    }
    // The packet owns a padded copy: the decoder may read past the end of what it is given.
    AVPacket* packet = codec_->packet.get();
    if (av_new_packet(packet, static_cast<int>(unit->size())) < 0) {
        return;
    }
    std::memcpy(packet->data, unit->data(), unit->size());
    const int sent = avcodec_send_packet(codec_->context.get(), packet);
    av_packet_unref(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        // The decoder is no longer usable; the next decodable chunk opens a fresh one.
        codec_->context.reset();
        return;
    }
    while (true) {
        streamcodec::Frame frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(codec_->context.get(), frame.get()) < 0) {
            break;
        }
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
        const bool planarLuma = described && (described->flags & AV_PIX_FMT_FLAG_PLANAR) != 0 &&
                                (described->flags & AV_PIX_FMT_FLAG_RGB) == 0 &&
                                described->comp[0].depth == 8;
        LumaPlane plane{planarLuma ? frame->data[0] : nullptr, static_cast<std::size_t>(frame->linesize[0]),
                        frame->width, frame->height};
        const PixelSize visible = visibleSize(plane.width, plane.height, plane);
        // The picture is cut to the phone's screen: what lies to the right and below is the
        // encoder's padding, never shown and never touched.
        if (visible.width > 0 && visible.height > 0) {
            frame->crop_right =
                static_cast<std::size_t>(frame->width - std::min(visible.width, frame->width));
            frame->crop_bottom =
                static_cast<std::size_t>(frame->height - std::min(visible.height, frame->height));
            av_frame_apply_cropping(frame.get(), AV_FRAME_CROP_UNALIGNED);
        }
        auto inner = std::make_unique<DecodedPicture::Frame>();
        inner->frame = std::move(frame);
        present(std::make_shared<DecodedPicture>(std::move(inner)), plane, visible, generation);
    }
}

void IPhoneFrameDecoder::resetStream() {
    codec_->context.reset();
    state_.awaitingKeyframe = true;
}

void IPhoneFrameDecoder::present(std::shared_ptr<const DecodedPicture> picture, const LumaPlane& plane,
                                 PixelSize visible, std::uint64_t generation) {
    {
        std::lock_guard lock(latestMutex_);
        latest_.picture = picture;
        latest_.count += 1;
        latest_.visible = visible;
    }
    if (onPicture_) {
        onPicture_(picture, visible);
    }
    bool changed = false;
    {
        const auto signature = IPhoneScreen::signature(plane);
        std::lock_guard lock(motionMutex_);
        changed = motion_.observe(signature);
    }
    if (onFrame_) {
        onFrame_(visible, generation, changed);
    }
}

PixelSize IPhoneFrameDecoder::visibleSize(int width, int height, const LumaPlane& plane) {
    const PixelSize size{width, height};
    {
        std::lock_guard lock(visibleMutex_);
        visible_.frames += 1;
        if (size == visible_.encoded) {
            if (visible_.chosen.width != 0 && visible_.frames % 60 != 0) {
                return visible_.chosen;
            }
        } else {
            visible_.encoded = size;
            visible_.chosen = {};
            visible_.extent = {};
        }
    }
    // The scan runs outside the lock; two racing measurements each store their own answer.
    const PixelSize extent = IPhoneScreen::contentExtent(plane);
    std::lock_guard lock(visibleMutex_);
    visible_.extent.width = std::max(visible_.extent.width, extent.width);
    visible_.extent.height = std::max(visible_.extent.height, extent.height);
    visible_.chosen = IPhoneScreen::choose(width, height, visible_.extent);
    return visible_.chosen;
}

std::optional<IPhoneFrameDecoder::Latest> IPhoneFrameDecoder::latest() const {
    std::lock_guard lock(latestMutex_);
    if (!latest_.picture) {
        return std::nullopt;
    }
    return latest_;
}

std::optional<RasterImage> IPhoneFrameDecoder::screenshot() const {
    auto newest = latest();
    if (!newest) {
        return std::nullopt;
    }
    RasterImage whole = newest->picture->image();
    if (!whole.isValid()) {
        return std::nullopt;
    }
    const int width = std::min(newest->visible.width, whole.width);
    const int height = std::min(newest->visible.height, whole.height);
    if (width == whole.width && height == whole.height) {
        return whole;
    }
    RasterImage cropped = RasterImage::filled(width, height);
    for (int row = 0; row < height; ++row) {
        std::memcpy(cropped.row(row), whole.row(row), cropped.bytesPerRow);
    }
    return cropped;
}

std::int64_t IPhoneFrameDecoder::changedFrames() const {
    std::lock_guard lock(motionMutex_);
    return motion_.changed();
}

} // namespace obrisk
