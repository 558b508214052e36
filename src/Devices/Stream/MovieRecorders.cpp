#include "Devices/Stream/MovieRecorders.h"

#include "Platform/Image/RasterImage.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/StreamCodec.h"
#include "Platform/FFmpeg/FFmpegLibraries.h"
#include "Platform/Media/MovieWriter.h"
#include "Runtime/Worker.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk {

namespace recorders_detail {

constexpr const char* couldNotStart = "Couldn't start the recording file.";
constexpr const char* wrongContainer = "This video can't go in that kind of file.";
constexpr const char* fellBehind = "The recording fell behind the video.";
constexpr const char* stopped = "The recording stopped.";
constexpr const char* formatChanged = "The video's format changed during the recording.";
constexpr const char* didNotFinish = "The recording didn't finish.";

// Creates the folder when missing and removes a file already there; throws the file system's error.
void prepareFile(const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(file))) {
        std::filesystem::remove(file);
    }
}

// Tells a recorder's writer thread, waiting on `work`, to stop once it holds nothing, and waits for it.
void stopWriter(std::mutex& mutex, bool& stopping, std::condition_variable& work, Worker& writer) {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_all();
    if (writer.joinable()) {
        writer.join();
    }
}

std::string writerError(int code, const char* otherwise) {
    std::string text = code < 0 ? streamcodec::errorText(code) : std::string();
    return text.empty() ? otherwise : text;
}

} // namespace recorders_detail

bool recordsQuickTime(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mov";
}

// ---- PassthroughRecorder -------------------------------------------------------------------

struct PassthroughRecorder::State {
    std::filesystem::path file;
    std::mutex mutex;
    std::condition_variable work; // the writer thread waits here for samples
    std::condition_variable idle; // finish waits here for the waiting samples to be written
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    bool headerWritten = false;
    std::shared_ptr<const VideoFormat> started;
    std::int64_t firstPTS = 0;
    std::int64_t lastDTS = -1;
    struct Pending {
        VideoSample sample;
        bool key = false;
        Clock::TimePoint arrived;
    };
    std::deque<Pending> waiting;
    // The sample last taken by the writer, written once the next one (or the finish) says how long
    // it lasts: a still screen sends its picture rarely, and a movie whose last picture the muxer
    // gave the spacing before it would end before or after the stop.
    std::optional<Pending> held;
    Clock* clock = nullptr;
    bool writing = false; // the writer thread holds a sample outside the lock
    bool finished = false;
    bool stopping = false;
    std::optional<std::string> failure;
    Worker writer;

    ~State() {
        if (format) {
            if (format->pb) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // With the first key frame, under the lock. Records the failure when the file cannot start.
    void start(const VideoSample& sample) {
        using namespace recorders_detail;
        if (!sample.format) {
            failure = couldNotStart;
            return;
        }
        const char* container = recordsQuickTime(file) ? "mov" : "mp4";
        if (avformat_alloc_output_context2(&format, nullptr, container, file.c_str()) < 0 || !format) {
            failure = couldNotStart;
            return;
        }
        AVCodecID codec = streamcodec::codecID(sample.format->codec);
        stream = avformat_query_codec(format->oformat, codec, FF_COMPLIANCE_NORMAL) == 1
                     ? avformat_new_stream(format, nullptr)
                     : nullptr;
        if (!stream) {
            failure = wrongContainer;
            return;
        }
        AVCodecParameters& parameters = *stream->codecpar;
        parameters.codec_type = AVMEDIA_TYPE_VIDEO;
        parameters.codec_id = codec;
        parameters.width = sample.format->width;
        parameters.height = sample.format->height;
        if (codec == AV_CODEC_ID_HEVC) {
            parameters.codec_tag = MKTAG('h', 'v', 'c', '1'); // what players of QuickTime movies expect
        }
        const AgentWire::Bytes& sets = sample.format->parameterSets;
        parameters.extradata =
            static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters.extradata) {
            failure = couldNotStart;
            return;
        }
        std::memcpy(parameters.extradata, sets.data(), sets.size());
        parameters.extradata_size = static_cast<int>(sets.size());
        stream->time_base = AVRational{1, 90'000}; // a time scale QuickTime players take
        if (avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) {
            failure = couldNotStart;
            return;
        }
        int code = avformat_write_header(format, nullptr);
        if (code < 0) {
            failure = writerError(code, couldNotStart);
            return;
        }
        headerWritten = true;
        started = sample.format;
        firstPTS = sample.ptsMicros;
    }

    // The writer thread: one sample at a time, written outside the lock (only this thread writes
    // packets once the header is out).
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !waiting.empty(); });
            if (stopping) {
                return;
            }
            Pending next = std::move(waiting.front());
            waiting.pop_front();
            writing = true;
            lock.unlock();
            std::optional<std::string> failed;
            if (held) {
                failed = write(*held, next.sample.ptsMicros);
            }
            held = std::move(next);
            lock.lock();
            writing = false;
            if (failed) {
                failure = std::move(failed);
                waiting.clear();
            }
            if (waiting.empty()) {
                idle.notify_all();
            }
        }
    }

    // Writes the held sample to last until `untilMicros` of the stream's time. Only the writer
    // thread, or the finish once that thread has ended, writes.
    std::optional<std::string> write(const Pending& pending, std::int64_t untilMicros) {
        const VideoSample& sample = pending.sample;
        if (!(*sample.format == *started)) {
            return recorders_detail::formatChanged;
        }
        streamcodec::Packet packet(av_packet_alloc());
        if (!packet || av_new_packet(packet.get(), static_cast<int>(sample.data.size())) < 0) {
            return recorders_detail::stopped;
        }
        std::memcpy(packet->data, sample.data.data(), sample.data.size());
        // The file's timeline begins at the first key frame; the stream's times are kept from there.
        // The decode order must rise in the file's own time scale, so it is kept rising after the
        // times are brought into it: two samples a microsecond apart (or at the same time, as a
        // device's stream sometimes stamps them) share one tick there, and the muxer refuses the
        // second.
        std::int64_t pts =
            av_rescale_q(sample.ptsMicros - firstPTS, AVRational{1, 1'000'000}, stream->time_base);
        std::int64_t dts = std::max(pts, lastDTS + 1);
        lastDTS = dts;
        packet->pts = std::max(pts, dts);
        packet->dts = dts;
        std::int64_t until =
            av_rescale_q(untilMicros - firstPTS, AVRational{1, 1'000'000}, stream->time_base);
        packet->duration = std::max<std::int64_t>(1, until - packet->pts);
        packet->stream_index = stream->index;
        if (pending.key) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        int code = av_write_frame(format, packet.get());
        if (code < 0) {
            return recorders_detail::writerError(code, recorders_detail::stopped);
        }
        return std::nullopt;
    }

    void stopWriter() { recorders_detail::stopWriter(mutex, stopping, work, writer); }

    // Once the writer has ended, under the lock: the last picture stays on the device's screen until
    // now, so it lasts as long after its own time as now is after it arrived.
    void writeHeld() {
        if (!held || failure) {
            return;
        }
        auto since = std::chrono::duration_cast<std::chrono::microseconds>(clock->now() - held->arrived);
        std::int64_t until = held->sample.ptsMicros + std::max<std::int64_t>(0, since.count());
        failure = write(*held, until);
        held.reset();
    }
};

PassthroughRecorder::PassthroughRecorder(std::filesystem::path file, Clock& clock)
    : file_(std::move(file)), state_(std::make_shared<State>()) {
    state_->clock = &clock;
    // The file is begun on the stream's own thread with the first key frame: a missing library is
    // found here instead, where the start can still fail.
    if (std::string why = ffmpeg::unavailable(); !why.empty()) {
        throw ControlError::failed("Recording didn't start: " + why + ".");
    }
    recorders_detail::prepareFile(file_);
    state_->file = file_;
    state_->writer = Worker("android.rec", [state = state_.get()] { state->run(); });
}

PassthroughRecorder::~PassthroughRecorder() {
    state_->stopWriter();
    if (state_->headerWritten && !state_->finished) {
        std::lock_guard lock(state_->mutex);
        state_->writeHeld();
        av_write_trailer(state_->format);
    }
}

void PassthroughRecorder::append(const VideoSample& sample, bool isKeyFrame) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.finished || s.failure) {
            return;
        }
        if (!s.headerWritten) {
            if (!isKeyFrame) {
                return; // a recording starts at a key frame
            }
            s.start(sample);
            if (s.failure) {
                return;
            }
        }
        if (s.waiting.size() >= waitingLimit) {
            s.failure = recorders_detail::fellBehind;
            return;
        }
        s.waiting.push_back({sample, isKeyFrame, s.clock->now()});
    }
    s.work.notify_one();
}

std::filesystem::path PassthroughRecorder::finish() {
    using namespace recorders_detail;
    State& s = *state_;
    {
        std::unique_lock lock(s.mutex);
        s.finished = true;
        // About a second for what still waits; what remains after it is not written.
        s.idle.wait_for(lock, std::chrono::seconds(1), [&] { return s.waiting.empty() && !s.writing; });
    }
    s.stopWriter();
    std::lock_guard lock(s.mutex);
    if (!s.headerWritten) {
        throw ControlError::failed(s.failure.value_or(std::string(recordingWithoutVideoText)));
    }
    s.writeHeld();
    int code = av_write_trailer(s.format);
    avio_closep(&s.format->pb);
    s.headerWritten = false;
    if (s.failure) {
        throw ControlError::failed(*s.failure);
    }
    if (code < 0) {
        throw ControlError::failed(writerError(code, didNotFinish));
    }
    return file_;
}

// ---- PixelRecorder -------------------------------------------------------------------------

struct PixelRecorder::State {
    std::mutex mutex;
    std::condition_variable work; // the writer thread waits here for a frame
    std::condition_variable idle; // finish waits here for the writer to be done with its frame
    Clock& clock;
    Clock::TimePoint began;
    bool finished = false;
    bool stopping = false;
    // A frame handed to the writer and not yet written: while there is one the writer is busy, and
    // the frames that come meanwhile are dropped.
    bool busy = false;
    std::vector<std::uint8_t> taken; // its RGBA rows as they came, packed
    int takenWidth = 0;
    int takenHeight = 0;
    std::chrono::microseconds takenAt{0};
    // The writer thread's alone (and finish's once the thread has ended).
    std::unique_ptr<MovieWriter> movie;
    std::size_t written = 0;
    // What the first finish ended with, answered again by any later one.
    std::optional<std::string> failure;
    int width = 0;
    int height = 0;
    RasterImage letterboxed; // the movie's size, BGRA, for frames of another size
    SwsContext* scaler = nullptr;
    Worker writer;

    explicit State(Clock& c) : clock(c), began(c.now()) { }
    ~State() {
        stopWriter();
        sws_freeContext(scaler);
    }

    std::chrono::microseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - began);
    }

    // The writer thread: one frame at a time, converted and encoded outside the lock.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || busy; });
            if (!busy) {
                return;
            }
            lock.unlock();
            write();
            lock.lock();
            busy = false;
            idle.notify_all();
        }
    }

    void write() {
        const std::uint8_t* pixels = taken.data();
        std::size_t rowBytes = static_cast<std::size_t>(takenWidth) * 4;
        if (takenWidth == width && takenHeight == height) {
            // RGBA becomes the encoder's BGRA in place.
            for (std::size_t at = 0; at < taken.size(); at += 4) {
                std::swap(taken[at], taken[at + 2]);
            }
        } else if (!letterbox()) {
            return;
        } else {
            pixels = letterboxed.pixels.data();
            rowBytes = letterboxed.bytesPerRow;
        }
        try {
            movie->append(pixels, rowBytes, takenAt);
            ++written;
        } catch (const MovieWriter::Failure&) {
            // A frame the encoder could not take is dropped, like one that came while it was busy.
        }
    }

    // The taken frame scaled to fit the movie, centred, black (and transparent) around it.
    bool letterbox() {
        if (letterboxed.pixels.empty()) {
            letterboxed = RasterImage::filled(width, height, PixelFormat::bgra8);
        }
        std::fill(letterboxed.pixels.begin(), letterboxed.pixels.end(), 0);
        double scale =
            std::min(static_cast<double>(width) / takenWidth, static_cast<double>(height) / takenHeight);
        int fittedWidth = static_cast<int>(takenWidth * scale);
        int fittedHeight = static_cast<int>(takenHeight * scale);
        if (fittedWidth <= 0 || fittedHeight <= 0) {
            return false;
        }
        scaler = sws_getCachedContext(scaler, takenWidth, takenHeight, AV_PIX_FMT_RGBA, fittedWidth,
                                      fittedHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            return false;
        }
        int left = (width - fittedWidth) / 2;
        int top = (height - fittedHeight) / 2;
        const std::uint8_t* source[4] = {taken.data(), nullptr, nullptr, nullptr};
        int sourceStride[4] = {takenWidth * 4, 0, 0, 0};
        std::uint8_t* region[4] = {letterboxed.row(top) + static_cast<std::size_t>(left) * 4, nullptr,
                                   nullptr, nullptr};
        int regionStride[4] = {static_cast<int>(letterboxed.bytesPerRow), 0, 0, 0};
        sws_scale(scaler, source, sourceStride, 0, takenHeight, region, regionStride);
        return true;
    }

    void stopWriter() { recorders_detail::stopWriter(mutex, stopping, work, writer); }
};

PixelRecorder::PixelRecorder(std::filesystem::path file, int width, int height, Clock& clock)
    : file_(std::move(file)), width_(width & ~1), height_(height & ~1),
      state_(std::make_unique<State>(clock)) {
    recorders_detail::prepareFile(file_);
    if (width_ <= 0 || height_ <= 0) {
        throw ControlError::failed(recorders_detail::couldNotStart);
    }
    try {
        state_->movie = std::make_unique<MovieWriter>(
            file_,
            MovieWriter::Settings{.width = width_,
                                  .height = height_,
                                  .container = recordsQuickTime(file_) ? MovieWriter::Container::quickTime
                                                                       : MovieWriter::Container::mpeg4,
                                  .codec = MovieWriter::Codec::h264});
    } catch (const MovieWriter::Failure& failure) {
        throw ControlError::failed(failure.what());
    }
    state_->width = width_;
    state_->height = height_;
    state_->writer = Worker("emulator.rec", [state = state_.get()] { state->run(); });
}

PixelRecorder::~PixelRecorder() {
    state_->stopWriter();
}

void PixelRecorder::append(const std::uint8_t* rgba, std::size_t rowBytes, int width, int height) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.finished || s.busy || !rgba || width <= 0 || height <= 0 ||
            rowBytes < static_cast<std::size_t>(width) * 4) {
            return;
        }
        // Only the copy happens here, on the frames' own thread; the writer converts and encodes.
        const std::size_t packed = static_cast<std::size_t>(width) * 4;
        s.taken.resize(packed * static_cast<std::size_t>(height));
        if (rowBytes == packed) {
            std::memcpy(s.taken.data(), rgba, s.taken.size());
        } else {
            for (int y = 0; y < height; ++y) {
                std::memcpy(s.taken.data() + packed * static_cast<std::size_t>(y),
                            rgba + rowBytes * static_cast<std::size_t>(y), packed);
            }
        }
        s.takenWidth = width;
        s.takenHeight = height;
        s.takenAt = s.elapsed();
        s.busy = true;
    }
    s.work.notify_one();
}

std::filesystem::path PixelRecorder::finish() {
    State& s = *state_;
    std::chrono::microseconds end{0};
    {
        std::unique_lock lock(s.mutex);
        if (s.finished) {
            if (s.failure) {
                throw ControlError::failed(*s.failure);
            }
            return file_;
        }
        s.finished = true;
        end = s.elapsed();
        // The frame the writer holds still goes in; nothing comes after it.
        s.idle.wait(lock, [&] { return !s.busy; });
    }
    s.stopWriter();
    auto fail = [&s](std::string text) {
        std::lock_guard lock(s.mutex);
        s.failure = text;
        return ControlError::failed(std::move(text));
    };
    if (s.written == 0) {
        // No frame came: the movie would hold no video, so there is none.
        s.movie.reset();
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        throw fail(std::string(recordingWithoutVideoText));
    }
    try {
        s.movie->finish(end);
    } catch (const MovieWriter::Failure& failure) {
        std::string text = failure.what();
        throw fail(text.empty() ? recorders_detail::didNotFinish : text);
    }
    return file_;
}

} // namespace obrisk
