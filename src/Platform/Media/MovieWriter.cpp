#include "Platform/Media/MovieWriter.h"

#include "Platform/Media/AVErrorText.h"
#include "Platform/Media/FrameConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <string>

namespace obrisk {

namespace moviewriter_detail {

void check(int code, const char* what) {
    media::avCheck<MovieWriter::Failure>(code, what);
}

// Milliseconds: fine enough for frames 40 ms apart, and a time base every encoder accepts.
constexpr AVRational timeBase{1, 1000};

// A full-size screen is too much for one thread at 60 frames a second: the encoder works on two
// frames at once and the writer's thread only converts the pixels and hands them over. Two keep up with a
// scrolling phone on eight cores; each further one would hold another 30 MB of pictures for the whole
// recording. Still no reordering and no look-ahead, so a frame leaves as soon as its turn comes. A constant
// rate factor suits screen content: a still screen costs next to nothing and a scroll gets the bits it needs.
std::string x265Parameters(int cores) {
    return "log-level=error:crf=26:" + media::x265Threads(cores, 2);
}

// The slowest preset that still buys quality; the one past it is documented to gain next to nothing
// for several times the time.
constexpr const char* bestPreset = "veryslow";

const char* encoderName(MovieWriter::Codec codec) {
    return codec == MovieWriter::Codec::hevc ? "libx265" : "libx264";
}

// H.264 for a real-time screen: one frame at a time (the zero-latency tune), so a frame leaves before
// the next one comes and the encoder holds only the pictures of that frame and its one reference. One
// thread keeps a full-size scrolling phone within a 60 Hz frame interval; where the pixels a second
// need more and the cores allow, each frame is cut into slices that threads encode side by side
// (media::x264Threads). The fastest preset costs about half the processor time of the next one, and at this
// rate factor the text of a scrolling list stays sharp (luma SSIM 0.997 while it scrolls, 0.9994 on a mostly
// still screen). The rate factor costs a quarter-size pass over every frame that a constant quantizer would
// spare (about two fifths of the processor time of a scroll), but no constant quantizer, with or without a
// lower one for key frames, serves both kinds of screen: the one that keeps a scroll's file as small leaves a
// mostly still screen with an animation in it softer (SSIM 0.9985 against 0.9994), and the one that keeps
// that screen as sharp makes a scroll's file 38 % larger for no less processor time.
constexpr double x264RateFactor = 23;

// A movie of variable frame rate is of a screen, which draws at most this many frames a second.
constexpr int screenRate = 60;

} // namespace moviewriter_detail

struct MovieWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::string codecName;
    Settings settings;
    std::int64_t lastPTS = -1;
    bool headerWritten = false;
    bool finished = false;
    // The encoder copies each frame it is handed, so `frame` still holds the last picture afterwards
    // (the writer's own, or one appended as it is); it is sent again at the end so the movie lasts
    // until then.

    ~Impl() {
        if (format && headerWritten && !finished) {
            av_write_trailer(format);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (!(format->oformat->flags & AVFMT_NOFILE)) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    void drain() {
        for (;;) {
            int code = avcodec_receive_packet(codec, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return;
            }
            moviewriter_detail::check(code, "Encoding failed");
            if (settings.constantFrameRate > 0) {
                packet->duration = 1;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            moviewriter_detail::check(av_interleaved_write_frame(format, packet), "Writing failed");
        }
    }

    // `at` in the codec's time base: milliseconds, or the nearest whole frame at a constant rate.
    std::int64_t ticks(std::chrono::microseconds at) const {
        if (settings.constantFrameRate > 0) {
            return (at.count() * settings.constantFrameRate + 500'000) / 1'000'000;
        }
        return at.count() / 1000;
    }

    // The writer's own picture comes with the first frame it converts itself, so a writer fed
    // converted pictures holds none.
    void convert(const std::uint8_t* pixels, std::size_t bytesPerRow) {
        if (!frame->buf[0]) {
            frame->format = codec->pix_fmt;
            frame->width = settings.width;
            frame->height = settings.height;
            moviewriter_detail::check(av_frame_get_buffer(frame, 0), "No frame buffer");
        }
        moviewriter_detail::check(av_frame_make_writable(frame), "No frame buffer");
        moviewriter_detail::check(
            media::convertInto(pixels, bytesPerRow, settings.width, settings.height, frame),
            "The pixels weren't converted");
    }

    // The next frame's time: a time not after the previous frame's moves just past it.
    void sendAt(std::chrono::microseconds at) {
        std::int64_t pts = ticks(at);
        if (pts <= lastPTS) {
            pts = lastPTS + 1;
        }
        send(pts);
        lastPTS = pts;
    }

    void send(std::int64_t pts) {
        frame->pts = pts;
        moviewriter_detail::check(avcodec_send_frame(codec, frame), "Encoding failed");
        drain();
    }
};

MovieWriter::MovieWriter(const std::filesystem::path& file, Settings settings)
    : impl_(std::make_unique<Impl>()) {
    using moviewriter_detail::check;
    media::requireFFmpeg<Failure>();
    Impl& m = *impl_;
    m.settings = settings;
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 || settings.height % 2 != 0) {
        throw Failure("The frame size must be positive and even.");
    }
    const char* formatName = settings.container == Container::quickTime ? "mov" : "mp4";
    check(avformat_alloc_output_context2(&m.format, nullptr, formatName, file.c_str()), "No container");

    const AVCodec* encoder = avcodec_find_encoder_by_name(moviewriter_detail::encoderName(settings.codec));
    if (!encoder) {
        throw Failure(settings.codec == Codec::h264 ? "No H.264 encoder is available."
                                                    : "No HEVC encoder is available.");
    }
    m.codecName = encoder->name;
    m.stream = avformat_new_stream(m.format, nullptr);
    m.codec = avcodec_alloc_context3(encoder);
    if (!m.stream || !m.codec) {
        throw Failure("Out of memory.");
    }
    m.codec->width = settings.width;
    m.codec->height = settings.height;
    m.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    const bool realTime = settings.quality == Quality::realTime;
    if (settings.constantFrameRate > 0) {
        m.codec->time_base = AVRational{1, settings.constantFrameRate};
        m.codec->framerate = AVRational{settings.constantFrameRate, 1};
        if (realTime) {
            m.codec->gop_size = settings.constantFrameRate * 2;
        }
    } else {
        m.codec->time_base = moviewriter_detail::timeBase;
        m.codec->framerate = AVRational{moviewriter_detail::screenRate, 1};
        if (realTime) {
            m.codec->gop_size = moviewriter_detail::screenRate * 2;
        }
    }
    const int cores = media::usableCores();
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) {
        m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const bool hevc = settings.codec == Codec::hevc;
    if (realTime) {
        // Real-time input: the fastest preset and no look-ahead, so frames leave as they come.
        m.codec->max_b_frames = 0;
        av_opt_set(m.codec->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m.codec->priv_data, "tune", "zerolatency", 0);
    } else {
        // The preset decides the rate, the key frames and the reordering; only the threads are
        // held to the cores this process may use.
        av_opt_set(m.codec->priv_data, "preset", moviewriter_detail::bestPreset, 0);
    }
    if (hevc) {
        media::holdEncoderThreads();
        std::string parameters = realTime ? moviewriter_detail::x265Parameters(cores)
                                          : "log-level=error:pools=" + std::to_string(std::max(1, cores));
        av_opt_set(m.codec->priv_data, "x265-params", parameters.c_str(), 0);
        if (!realTime) {
            // The library hands its thread count to the encoder as the number of frames encoded at
            // once, and its default of one left most of the pool idle; none lets the encoder size it
            // from the pool, as it does on its own. The real-time parameters name their own.
            m.codec->thread_count = 0;
        }
        // The tag players of QuickTime movies expect for HEVC.
        m.codec->codec_tag = MKTAG('h', 'v', 'c', '1');
    } else {
        if (realTime) {
            m.codec->thread_count =
                media::x264Threads(cores, settings.width, settings.height, m.codec->framerate.num);
            av_opt_set_double(m.codec->priv_data, "crf", moviewriter_detail::x264RateFactor, 0);
        } else {
            m.codec->thread_count = std::max(1, cores);
        }
        av_opt_set(m.codec->priv_data, "x264-params", "log=0", 0);
        // The encoder names all its settings in a line of its own on every open; a recording that
        // starts is no news for the log, while its warnings and errors still are.
        m.codec->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
        // Parameter sets in the sample description, as both containers store H.264.
        m.codec->codec_tag = MKTAG('a', 'v', 'c', '1');
    }
    check(avcodec_open2(m.codec, encoder, nullptr), "The encoder didn't open");
    check(avcodec_parameters_from_context(m.stream->codecpar, m.codec), "No stream parameters");
    m.stream->time_base = m.codec->time_base;
    if (settings.constantFrameRate > 0) {
        m.stream->avg_frame_rate = m.codec->framerate;
        m.stream->r_frame_rate = m.codec->framerate;
    }
    if (settings.rotation != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(m.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9));
        if (matrix) {
            // The matrix is set by a clockwise angle.
            av_display_rotation_set(matrix, -settings.rotation);
        }
    }
    if (!(m.format->oformat->flags & AVFMT_NOFILE)) {
        check(avio_open(&m.format->pb, file.c_str(), AVIO_FLAG_WRITE), "The file didn't open");
    }
    check(avformat_write_header(m.format, nullptr), "The header wasn't written");
    m.headerWritten = true;

    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.frame || !m.packet) {
        throw Failure("Out of memory.");
    }
}

MovieWriter::~MovieWriter() = default;

void MovieWriter::append(const std::uint8_t* pixels, std::size_t bytesPerRow, std::chrono::microseconds at) {
    Impl& m = *impl_;
    if (m.finished) {
        throw Failure("The movie is finished.");
    }
    m.convert(pixels, bytesPerRow);
    m.sendAt(at);
}

namespace moviewriter_detail {

void releaseOwner(void* owner, std::uint8_t*) {
    delete static_cast<std::shared_ptr<void>*>(owner);
}

} // namespace moviewriter_detail

void MovieWriter::appendPicture(const std::uint8_t* picture, std::shared_ptr<void> owner,
                                std::chrono::microseconds at) {
    Impl& m = *impl_;
    if (m.finished) {
        throw Failure("The movie is finished.");
    }
    // The picture before this one goes back to its owner: the encoder has read it.
    av_frame_unref(m.frame);
    auto* kept = new std::shared_ptr<void>(std::move(owner));
    int code = media::referPlanar(m.frame, const_cast<std::uint8_t*>(picture),
                                  media::PlanarLayout(m.settings.width, m.settings.height),
                                  moviewriter_detail::releaseOwner, kept, true);
    if (code < 0) {
        delete kept;
    }
    moviewriter_detail::check(code, "No frame buffer");
    m.sendAt(at);
}

struct MovieWriter::Pictures::Impl {
    Impl(int width, int height) : layout(width, height) { }
    media::PlanarLayout layout;
};

MovieWriter::Pictures::Pictures(int width, int height)
    : impl_([&] {
          media::requireFFmpeg<Failure>();
          if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
              throw Failure("The frame size must be positive and even.");
          }
          return std::make_unique<Impl>(width, height);
      }()) { }

MovieWriter::Pictures::~Pictures() = default;

std::size_t MovieWriter::Pictures::bytes() const {
    return impl_->layout.bytes;
}

void MovieWriter::Pictures::convert(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                    std::uint8_t* picture) {
    moviewriter_detail::check(media::convertInto(pixels, bytesPerRow, picture, impl_->layout),
                              "The pixels weren't converted");
}

void MovieWriter::finish(std::chrono::microseconds end) {
    Impl& m = *impl_;
    if (m.finished) {
        return;
    }
    if (m.lastPTS >= 0 && m.settings.constantFrameRate > 0) {
        // Every frame lasts one frame time: the last picture fills the frames up to the end.
        std::int64_t endFrame = (end.count() * m.settings.constantFrameRate + 500'000) / 1'000'000;
        for (std::int64_t pts = m.lastPTS + 1; pts < endFrame; ++pts) {
            m.send(pts);
            m.lastPTS = pts;
        }
    } else if (m.lastPTS >= 0) {
        // The last picture is shown again at the end so it lasts until then; a movie finished in the
        // same millisecond still gives it one, or its only picture would last no time and be cut away
        // with the wait before it.
        std::int64_t endPTS = std::max(end.count() / 1000, m.lastPTS + 1);
        m.send(endPTS);
        m.lastPTS = endPTS;
    }
    moviewriter_detail::check(avcodec_send_frame(m.codec, nullptr), "Encoding failed");
    m.drain();
    m.finished = true;
    moviewriter_detail::check(av_write_trailer(m.format), "The trailer wasn't written");
}

const std::string& MovieWriter::codecName() const {
    return impl_->codecName;
}

bool MovieWriter::available(Codec codec) {
    if (!ffmpeg::unavailable().empty()) {
        return false;
    }
    return avcodec_find_encoder_by_name(moviewriter_detail::encoderName(codec)) != nullptr;
}

} // namespace obrisk
