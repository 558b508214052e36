#include "Platform/Media/VideoEncoder.h"

#include "Platform/Media/AVErrorText.h"
#include "Platform/Media/FrameConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <optional>

namespace obrisk {

namespace {

constexpr AVRational encoderTimeBase{1, 1'000'000};

} // namespace

struct VideoEncoder::Impl {
    Settings settings;
    Output output;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::string codecName;
    std::shared_ptr<const EncodedFormat> format;
    std::optional<std::int64_t> lastKeyRequest;
    std::int64_t lastPTS = -1;
    bool flushed = false;

    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }

    void drain() {
        for (;;) {
            int code = avcodec_receive_packet(codec, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return;
            }
            media::avCheck<VideoEncoder::Failure>(code, "Encoding failed");
            EncodedSample sample;
            sample.format = format;
            sample.data = nal::lengthPrefixed(packet->data, static_cast<std::size_t>(packet->size));
            sample.presentationTime = std::chrono::microseconds(packet->pts);
            av_packet_unref(packet);
            if (output) {
                output(std::move(sample));
            }
        }
    }
};

VideoEncoder::VideoEncoder(Settings settings, Output output) : impl_(std::make_unique<Impl>()) {
    media::requireFFmpeg<Failure>();
    Impl& m = *impl_;
    m.settings = settings;
    m.output = std::move(output);
    int width = settings.width & ~1;
    int height = settings.height & ~1;
    if (width <= 0 || height <= 0) {
        throw Failure("The frame size must be at least 2 × 2 pixels.");
    }
    const AVCodec* encoder = settings.preferHEVC ? avcodec_find_encoder_by_name("libx265") : nullptr;
    if (!encoder) {
        encoder = avcodec_find_encoder_by_name("libx264");
    }
    if (!encoder) {
        throw Failure("No HEVC or H.264 encoder is available.");
    }
    m.codecName = encoder->name;
    bool hevc = m.codecName == "libx265";
    m.codec = avcodec_alloc_context3(encoder);
    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.codec || !m.frame || !m.packet) {
        throw Failure("Out of memory.");
    }
    m.codec->width = width;
    m.codec->height = height;
    m.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m.codec->time_base = encoderTimeBase;
    m.codec->framerate = AVRational{settings.frameRate > 0 ? settings.frameRate : 60, 1};
    m.codec->max_b_frames = 0;
    const int cores = media::usableCores();
    // Key frames are asked for by time (below); the count only bounds a steady stream.
    m.codec->gop_size = std::max(1, m.codec->framerate.num * 2);
    m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m.codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(m.codec->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(m.codec->priv_data, "forced-idr", 1, 0);
    // Quality 1 is nearly lossless, 0 small and rough; 0.8 lands near each encoder's usual default.
    double crf = std::clamp(51.0 - std::clamp(settings.quality, 0.0, 1.0) * 35.0, 0.0, 51.0);
    av_opt_set_double(m.codec->priv_data, "crf", std::round(crf), 0);
    if (hevc) {
        media::holdEncoderThreads();
        std::string parameters = "log-level=error:repeat-headers=1:" +
                                 media::x265Threads(cores, settings.framesInParallel ? 2 : 1);
        av_opt_set(m.codec->priv_data, "x265-params", parameters.c_str(), 0);
    }
    media::avCheck<VideoEncoder::Failure>(avcodec_open2(m.codec, encoder, nullptr),
                                          "The encoder didn't open");

    auto described = std::make_shared<EncodedFormat>();
    described->codec = hevc ? VideoCodec::hevc : VideoCodec::h264;
    described->width = width;
    described->height = height;
    if (m.codec->extradata && m.codec->extradata_size > 0) {
        described->parameterSets.assign(m.codec->extradata, m.codec->extradata + m.codec->extradata_size);
    }
    m.format = std::move(described);

    m.frame->format = m.codec->pix_fmt;
    m.frame->width = width;
    m.frame->height = height;
    media::avCheck<VideoEncoder::Failure>(av_frame_get_buffer(m.frame, 0), "No frame buffer");
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::encode(const std::uint8_t* pixels, std::size_t bytesPerRow, std::chrono::microseconds at) {
    Impl& m = *impl_;
    if (m.flushed) {
        throw Failure("The encoder was flushed.");
    }
    std::int64_t pts = at.count();
    if (pts <= m.lastPTS) {
        pts = m.lastPTS + 1;
    }
    media::avCheck<VideoEncoder::Failure>(av_frame_make_writable(m.frame), "No frame buffer");
    media::avCheck<VideoEncoder::Failure>(
        media::convertInto(pixels, bytesPerRow, m.frame->width, m.frame->height, m.frame),
        "The pixels weren't converted");
    m.frame->pts = pts;
    bool keyDue = !m.lastKeyRequest || pts - *m.lastKeyRequest >= m.settings.keyFrameInterval.count();
    m.frame->pict_type = keyDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (keyDue) {
        m.lastKeyRequest = pts;
    }
    media::avCheck<VideoEncoder::Failure>(avcodec_send_frame(m.codec, m.frame), "Encoding failed");
    m.lastPTS = pts;
    m.drain();
}

void VideoEncoder::flush() {
    Impl& m = *impl_;
    if (m.flushed) {
        return;
    }
    m.flushed = true;
    media::avCheck<VideoEncoder::Failure>(avcodec_send_frame(m.codec, nullptr), "Encoding failed");
    m.drain();
}

const std::shared_ptr<const EncodedFormat>& VideoEncoder::format() const {
    return impl_->format;
}

const std::string& VideoEncoder::codecName() const {
    return impl_->codecName;
}

} // namespace obrisk
