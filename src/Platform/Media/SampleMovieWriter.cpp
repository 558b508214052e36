/*
 * Wraps already compressed H.264 or HEVC samples in a QuickTime or MPEG-4 container through
 * FFmpeg's muxer. The constructor describes the one video stream and writes the header, which must
 * come before any packet. Each write then sends out the sample held from the previous call, now
 * that its duration is known, and holds the new one in its place. Finishing sends the last held
 * sample and the trailer, after which further writes throw.
 */
#include "Platform/Media/SampleMovieWriter.h"

#include "Platform/Media/AVErrorText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace obrisk {

namespace {

constexpr AVRational writerTimeBase{1, 1'000'000};

} // namespace

struct SampleMovieWriter::Impl {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    // These two flags decide whether the destructor still owes the file a trailer: only after a
    // header, and only if finish has not reached its own attempt.
    bool headerWritten = false;
    bool finished = false;

    // A sample waits until the next one gives its duration.
    struct Held {
        std::vector<std::uint8_t> bytes;
        std::int64_t at = 0;
        bool key = false;
    };
    std::optional<Held> held;

    // Also runs when the constructor throws partway, since the owning pointer is already built by
    // then; hence the checks on how far opening got.
    ~Impl() {
        if (format) {
            if (headerWritten && !finished) {
                av_write_trailer(format);
            }
            if (!(format->oformat->flags & AVFMT_NOFILE)) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // Sends the held sample with a duration reaching to `until`, in microseconds. Samples written
    // at 0 and 40,000 give the first a duration of 40,000.
    void writeHeld(std::int64_t until) {
        if (!held) {
            return;
        }
        AVPacket* packet = av_packet_alloc();
        if (!packet) {
            throw Failure("Out of memory.");
        }
        int code = av_new_packet(packet, static_cast<int>(held->bytes.size()));
        if (code >= 0) {
            std::memcpy(packet->data, held->bytes.data(), held->bytes.size());
            packet->pts = held->at;
            // Decoding and presentation times are equal, so samples must arrive in display order,
            // without reordered frames.
            packet->dts = held->at;
            packet->duration = std::max<std::int64_t>(1, until - held->at);
            packet->flags = held->key ? AV_PKT_FLAG_KEY : 0;
            packet->stream_index = stream->index;
            // Writing the header may replace the stream's time base, so it is read here instead of
            // assumed: at 1/90,000, a time of 40,000 µs becomes 3,600.
            av_packet_rescale_ts(packet, writerTimeBase, stream->time_base);
            code = av_write_frame(format, packet);
        }
        // Packet and held sample are released before the check throws, so a failed write leaks
        // nothing and is not retried.
        av_packet_free(&packet);
        held.reset();
        media::avCheck<SampleMovieWriter::Failure>(code, "Writing failed");
    }
};

SampleMovieWriter::SampleMovieWriter(const std::filesystem::path& file, const EncodedFormat& videoFormat,
                                     Settings settings)
    : impl_(std::make_unique<Impl>()) {
    media::requireFFmpeg<Failure>();
    Impl& m = *impl_;
    if (videoFormat.width <= 0 || videoFormat.height <= 0) {
        throw Failure("The video has no size.");
    }
    media::avCheck<SampleMovieWriter::Failure>(
        avformat_alloc_output_context2(&m.format, nullptr, settings.quickTime ? "mov" : "mp4", file.c_str()),
        "No container");
    m.stream = avformat_new_stream(m.format, nullptr);
    if (!m.stream) {
        throw Failure("Out of memory.");
    }
    AVCodecParameters* parameters = m.stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = videoFormat.codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    parameters->width = videoFormat.width;
    parameters->height = videoFormat.height;
    if (videoFormat.codec == VideoCodec::hevc) {
        // The tag players of QuickTime movies expect for HEVC.
        parameters->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    if (!videoFormat.parameterSets.empty()) {
        auto size = videoFormat.parameterSets.size();
        // FFmpeg requires zeroed padding after the extradata; the stream's parameters own the
        // block, which is freed with the format context.
        parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata) {
            throw Failure("Out of memory.");
        }
        std::memcpy(parameters->extradata, videoFormat.parameterSets.data(), size);
        parameters->extradata_size = static_cast<int>(size);
    }
    m.stream->time_base = writerTimeBase;
    if (!(m.format->oformat->flags & AVFMT_NOFILE)) {
        media::avCheck<SampleMovieWriter::Failure>(avio_open(&m.format->pb, file.c_str(), AVIO_FLAG_WRITE),
                                                   "The file didn't open");
    }
    AVDictionary* options = nullptr;
    // The option is in microseconds, like the interval; at zero or below it is not set.
    if (settings.fragmentInterval.count() > 0) {
        av_dict_set_int(&options, "frag_duration", settings.fragmentInterval.count(), 0);
    }
    int code = avformat_write_header(m.format, &options);
    av_dict_free(&options);
    media::avCheck<SampleMovieWriter::Failure>(code, "The header wasn't written");
    m.headerWritten = true;
}

SampleMovieWriter::~SampleMovieWriter() = default;

void SampleMovieWriter::write(const EncodedSample& sample, std::chrono::microseconds at, bool keyFrame) {
    Impl& m = *impl_;
    if (m.finished) {
        throw Failure("The movie is finished.");
    }
    if (m.held && at.count() <= m.held->at) {
        throw Failure("Sample times must increase.");
    }
    m.writeHeld(at.count());
    // The muxer takes units after start codes together with parameter sets after start codes.
    m.held = Impl::Held{nal::annexB(sample.data), at.count(), keyFrame};
}

void SampleMovieWriter::finish(std::chrono::microseconds end) {
    Impl& m = *impl_;
    if (m.finished) {
        return;
    }
    if (m.held) {
        // An end at or before the last sample still leaves it one microsecond: with the sample at
        // 40,000 and an end of 30,000, it lasts until 40,001.
        m.writeHeld(std::max(end.count(), m.held->at + 1));
    }
    // Set before the trailer is attempted, so that a failure here doesn't make the destructor
    // write a second one.
    m.finished = true;
    media::avCheck<SampleMovieWriter::Failure>(av_write_trailer(m.format), "The trailer wasn't written");
}

} // namespace obrisk
