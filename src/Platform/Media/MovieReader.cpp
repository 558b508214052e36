#include "Platform/Media/MovieReader.h"

#include "Platform/Media/AVErrorText.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace obrisk {

namespace moviereader_detail {

// Room past a converted frame's end for the conversion's widest write: its vector code writes whole
// groups of pixels, so the last row of a frame 1080 pixels wide runs 32 bytes past the frame's end.
constexpr std::size_t conversionOverrun = 256;

} // namespace moviereader_detail

struct MovieReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    std::int64_t startTime = 0;
    bool draining = false;
    bool ended = false;
    // A frame decoded past a seek's target, handed out by the next next().
    std::optional<Frame> pending;

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    std::optional<Frame> convert(std::vector<std::uint8_t> room) {
        int width = frame->width;
        int height = frame->height;
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width,
                                      height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            throw Failure("No pixel converter.");
        }
        Frame out;
        out.picture.pixels = std::move(room);
        out.picture.width = width;
        out.picture.height = height;
        out.picture.bytesPerRow = static_cast<std::size_t>(width) * 4;
        const std::size_t size = out.picture.bytesPerRow * static_cast<std::size_t>(height);
        // Written into room for the overrun, cut off after: without it the conversion wrote into the
        // heap past the frame, and the app could abort at a later allocation. Memory handed in is
        // taken as it is: only what it lacks is added.
        out.picture.pixels.resize(size + moviereader_detail::conversionOverrun);
        std::uint8_t* target[1] = {out.picture.pixels.data()};
        int stride[1] = {static_cast<int>(out.picture.bytesPerRow)};
        sws_scale(scaler, frame->data, frame->linesize, 0, height, target, stride);
        out.picture.pixels.resize(size);
        std::int64_t pts =
            frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        out.time = pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(pts - startTime) * av_q2d(timeBase);
        av_frame_unref(frame);
        return out;
    }
};

MovieReader::MovieReader(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    media::requireFFmpeg<Failure>();
    Impl& m = *impl_;
    media::avCheck<Failure>(avformat_open_input(&m.format, file.c_str(), nullptr, nullptr),
                            "The movie didn't open");
    media::avCheck<Failure>(avformat_find_stream_info(m.format, nullptr), "The movie couldn't be read");
    const AVCodec* decoder = nullptr;
    m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (m.stream < 0 || !decoder) {
        throw Failure("The movie has no video track.");
    }
    AVStream* stream = m.format->streams[m.stream];
    m.timeBase = stream->time_base;
    m.startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    m.codec = avcodec_alloc_context3(decoder);
    m.packet = av_packet_alloc();
    m.frame = av_frame_alloc();
    if (!m.codec || !m.packet || !m.frame) {
        throw Failure("Out of memory.");
    }
    media::avCheck<Failure>(avcodec_parameters_to_context(m.codec, stream->codecpar),
                            "No decoder parameters");
    media::avCheck<Failure>(avcodec_open2(m.codec, decoder, nullptr), "The decoder didn't open");
}

MovieReader::~MovieReader() = default;

std::optional<MovieReader::Frame> MovieReader::next() {
    return next({});
}

std::optional<MovieReader::Frame> MovieReader::next(std::vector<std::uint8_t> room) {
    Impl& m = *impl_;
    if (m.pending) {
        std::optional<Frame> frame = std::move(m.pending);
        m.pending.reset();
        return frame;
    }
    while (!m.ended) {
        int code = avcodec_receive_frame(m.codec, m.frame);
        if (code == 0) {
            return m.convert(std::move(room));
        }
        if (code == AVERROR_EOF) {
            m.ended = true;
            break;
        }
        if (code != AVERROR(EAGAIN)) {
            media::avCheck<Failure>(code, "Decoding failed");
        }
        if (m.draining) {
            m.ended = true;
            break;
        }
        code = av_read_frame(m.format, m.packet);
        if (code == AVERROR_EOF) {
            m.draining = true;
            avcodec_send_packet(m.codec, nullptr);
            continue;
        }
        media::avCheck<Failure>(code, "Reading failed");
        if (m.packet->stream_index == m.stream) {
            code = avcodec_send_packet(m.codec, m.packet);
        }
        av_packet_unref(m.packet);
        if (code < 0 && code != AVERROR(EAGAIN)) {
            media::avCheck<Failure>(code, "Decoding failed");
        }
    }
    return std::nullopt;
}

std::optional<MovieReader::Frame> MovieReader::seek(double seconds) {
    Impl& m = *impl_;
    auto target = m.startTime + static_cast<std::int64_t>(std::floor(seconds / av_q2d(m.timeBase)));
    // Backwards: to the key frame at or before the target, the one its frame is decoded from.
    if (av_seek_frame(m.format, m.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
        media::avCheck<Failure>(av_seek_frame(m.format, m.stream, m.startTime, AVSEEK_FLAG_BACKWARD),
                                "Seeking failed");
    }
    avcodec_flush_buffers(m.codec);
    m.draining = false;
    m.ended = false;
    m.pending.reset();
    std::optional<Frame> shown;
    // A frame within a microsecond of the target counts as at it.
    constexpr double slack = 1e-6;
    while (auto frame = next()) {
        if (shown && frame->time > seconds + slack) {
            m.pending = std::move(frame);
            break;
        }
        shown = std::move(frame);
    }
    return shown;
}

} // namespace obrisk
