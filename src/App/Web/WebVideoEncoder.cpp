#include "App/Web/WebVideoEncoder.h"

#include "Platform/Media/PlanarConversion.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace obrisk {

WebEncodeFailure::WebEncodeFailure(Kind kind, int status)
    : kind_(kind), status_(status),
      text_(std::string(kind == Kind::session ? "The video encoder couldn't start"
                                              : "A frame couldn't be encoded") +
            " (status " + std::to_string(status) + ").") { }

namespace {

constexpr std::string_view startCode{"\0\0\0\1", 4};

// Where the next start code (three or four bytes) begins at or after `from`, and its length.
std::pair<std::size_t, std::size_t> findStartCode(std::string_view bytes, std::size_t from) {
    for (std::size_t at = from; at + 3 <= bytes.size(); ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0) {
            if (bytes[at + 2] == 1) {
                return {at, 3};
            }
            if (at + 4 <= bytes.size() && bytes[at + 2] == 0 && bytes[at + 3] == 1) {
                return {at, 4};
            }
        }
    }
    return {std::string_view::npos, 0};
}

// Appends each unit of Annex B bytes behind a four-byte start code; false when the bytes don't
// begin with a start code or hold an empty unit.
bool appendUnits(std::string& out, std::string_view bytes) {
    auto [at, length] = findStartCode(bytes, 0);
    if (at != 0) {
        return false;
    }
    while (at != std::string_view::npos) {
        std::size_t begin = at + length;
        auto [next, nextLength] = findStartCode(bytes, begin);
        std::size_t end = next == std::string_view::npos ? bytes.size() : next;
        if (end == begin) {
            return false;
        }
        out.append(startCode);
        out.append(bytes.substr(begin, end - begin));
        at = next;
        length = nextLength;
    }
    return true;
}

} // namespace

std::optional<std::string> H264Packets::annexB(std::string_view units, std::string_view parameterSets) {
    std::string out;
    // The parameter sets and each start code that grows from three bytes to four.
    out.reserve(units.size() + parameterSets.size() + 128);
    if (!parameterSets.empty() && !appendUnits(out, parameterSets)) {
        return std::nullopt;
    }
    if (!appendUnits(out, units)) {
        return std::nullopt;
    }
    return out;
}

namespace {

constexpr int fewestSlices = 4;
// Two slices a core where there are fewer cores than this, and only as many as leave each slice this
// many rows of 16-pixel blocks: more or shorter slices cost more than they balance.
constexpr int mostSharedSlices = 8;
constexpr int fewestBlockRows = 16;
constexpr int blockSide = 16;

// How many slices a frame `height` pixels tall is cut into on `cores` cores.
int slicesFor(int cores, int height) {
    int shared =
        std::min({2 * cores, mostSharedSlices, (height + blockSide - 1) / blockSide / fewestBlockRows});
    return std::max({fewestSlices, shared, cores});
}

// Copies `view` into `out` (width × height, at least the view's size), repeating the view's last
// column and row into the cells beyond it.
void pad(const BGRAView& view, std::vector<std::uint8_t>& out, std::size_t width, std::size_t height) {
    const std::size_t row = width * 4;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = view.pixels + std::min(y, view.height - 1) * view.bytesPerRow;
        std::uint8_t* to = out.data() + y * row;
        std::memcpy(to, from, view.width * 4);
        for (std::size_t x = view.width; x < width; ++x) {
            std::memcpy(to + x * 4, from + (view.width - 1) * 4, 4);
        }
    }
}

} // namespace

struct WebVideoEncoder::Session {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t pts = 0;
    // For a picture with an odd side: the picture with its last column and row repeated.
    std::vector<std::uint8_t> padded;

    ~Session() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

WebVideoEncoder::WebVideoEncoder(WebCodec codec) : codec_(codec) { }

WebVideoEncoder::~WebVideoEncoder() = default;

void WebVideoEncoder::makeSession(int width, int height) {
    session_.reset();
    // The encoder announces its settings at every start; only warnings and errors are worth a line.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_WARNING) {
            av_log_set_level(AV_LOG_WARNING);
        }
    });
    auto session = std::make_unique<Session>();
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::session, AVERROR_ENCODER_NOT_FOUND);
    }
    // 4:2:0 needs even sides: an odd side is padded by repeating its last row or column, and the
    // page crops the picture back to its own size.
    int evenWidth = (width + 1) & ~1;
    int evenHeight = (height + 1) & ~1;
    session->codec = avcodec_alloc_context3(encoder);
    session->frame = av_frame_alloc();
    session->packet = av_packet_alloc();
    if (!session->codec || !session->frame || !session->packet || width <= 0 || height <= 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::session, 0);
    }
    AVCodecContext* c = session->codec;
    c->width = evenWidth;
    c->height = evenHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 60};
    c->framerate = AVRational{60, 1};
    c->bit_rate = static_cast<std::int64_t>(width) * height * bitsPerPixel;
    c->max_b_frames = 0;
    // The frame is cut into slices that threads encode side by side. A frame waits for its slowest
    // slice, so a tall frame has two a core below eight cores (and never fewer than four): shorter
    // slices share the work out more evenly than one a core, which any other thread of the app
    // holds up. On four cores a changed full-size phone frame leaves about 17 % sooner for the same
    // processor time and about 1 % more bytes; past eight slices, or below 16 rows of blocks a
    // slice (the testbed simulator's frame), each one costs more than it balances.
    c->thread_count = slicesFor(media::usableCores(), evenHeight);
    // The parameter sets are kept apart and put in front of every key frame.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // A forced key frame is one a decoder can start at; none comes on its own.
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    av_opt_set(c->priv_data, "x264-params", "keyint=infinite:scenecut=0", 0);
    int status = avcodec_open2(c, encoder, nullptr);
    if (status < 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::session, status);
    }
    session->frame->format = AV_PIX_FMT_YUV420P;
    session->frame->width = evenWidth;
    session->frame->height = evenHeight;
    if ((status = av_frame_get_buffer(session->frame, 0)) < 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::session, status);
    }
    if (evenWidth != width || evenHeight != height) {
        session->padded.resize(static_cast<std::size_t>(evenWidth) * static_cast<std::size_t>(evenHeight) *
                               4);
    }
    session_ = std::move(session);
    sourceWidth_ = width;
    sourceHeight_ = height;
    needsKey = true;
}

WebVideoEncoder::Output WebVideoEncoder::encode(const WebPixelBuffer& pixels) {
    int width = static_cast<int>(pixels.width());
    int height = static_cast<int>(pixels.height());
    if (codec_ == WebCodec::jpeg) {
        needsKey = false;
        Output out;
        bool read = pixels.read([&](const BGRAView& view) {
            try {
                out.data = ImageCodec::jpeg(view, jpegQuality);
            } catch (const ImageCodec::Failure&) {
                out.data.clear();
            }
        });
        if (!read || out.data.empty()) {
            throw WebEncodeFailure(WebEncodeFailure::Kind::frame, 0);
        }
        out.width = width;
        out.height = height;
        return out;
    }

    if (!session_ || width != sourceWidth_ || height != sourceHeight_) {
        makeSession(width, height);
    }
    bool key = needsKey;
    needsKey = false;
    Session& s = *session_;
    int status = av_frame_make_writable(s.frame);
    if (status < 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::frame, status);
    }
    bool read = pixels.read([&](const BGRAView& view) {
        const std::uint8_t* from = view.pixels;
        std::size_t bytesPerRow = view.bytesPerRow;
        if (!s.padded.empty()) {
            pad(view, s.padded, static_cast<std::size_t>(s.codec->width),
                static_cast<std::size_t>(s.codec->height));
            from = s.padded.data();
            bytesPerRow = static_cast<std::size_t>(s.codec->width) * 4;
        }
        // The frame waits for its picture: a tall one is converted in bands side by side.
        media::bgraToPlanarInBands(
            from, bytesPerRow, s.codec->width, s.codec->height,
            media::PlanarTarget{{s.frame->data[0], s.frame->data[1], s.frame->data[2]},
                                {s.frame->linesize[0], s.frame->linesize[1], s.frame->linesize[2]}});
    });
    if (!read) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::frame, 0);
    }
    s.frame->pts = s.pts++;
    s.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if ((status = avcodec_send_frame(s.codec, s.frame)) < 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::frame, status);
    }
    if ((status = avcodec_receive_packet(s.codec, s.packet)) < 0) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::frame, status);
    }
    Output out;
    out.isKey = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
    out.width = width;
    out.height = height;
    std::string_view units(reinterpret_cast<const char*>(s.packet->data),
                           static_cast<std::size_t>(s.packet->size));
    std::string_view sets = out.isKey && s.codec->extradata
                                ? std::string_view(reinterpret_cast<const char*>(s.codec->extradata),
                                                   static_cast<std::size_t>(s.codec->extradata_size))
                                : std::string_view{};
    auto annexB = H264Packets::annexB(units, sets);
    av_packet_unref(s.packet);
    if (!annexB) {
        throw WebEncodeFailure(WebEncodeFailure::Kind::frame, 0);
    }
    out.data = std::move(*annexB);
    return out;
}

} // namespace obrisk
