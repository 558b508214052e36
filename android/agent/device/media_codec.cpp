#include "media_codec.h"

#include "native_window.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace obrisk::agent::device {

template <class T>
static bool getValue(const auto& values, const std::string& key, T* out) {
    auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<T>(it->second)) {
        return false;
    }
    *out = std::get<T>(it->second);
    return true;
}

bool MediaFormat::getInt32(const std::string& key, std::int32_t* out) const {
    return getValue(values_, key, out);
}
bool MediaFormat::getInt64(const std::string& key, std::int64_t* out) const {
    return getValue(values_, key, out);
}
bool MediaFormat::getFloat(const std::string& key, float* out) const {
    return getValue(values_, key, out);
}
bool MediaFormat::getString(const std::string& key, std::string* out) const {
    return getValue(values_, key, out);
}
bool MediaFormat::getBuffer(const std::string& key, const void** data, std::size_t* size) const {
    auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<std::vector<std::uint8_t>>(it->second)) {
        return false;
    }
    const auto& v = std::get<std::vector<std::uint8_t>>(it->second);
    *data = v.data();
    *size = v.size();
    return true;
}

namespace {

// Slice threads of the encoder for a screen of 720p or more.
constexpr int largeScreenThreads = 4;

enum class Fault { none, annexB, endOfStream, outputRange, codecConfig, formatDimensions };

// The fault of the next encoder made; read once from the environment.
Fault nextFault() {
    static const std::vector<Fault> faults = [] {
        std::vector<Fault> out;
        const char* text = std::getenv("OBRISK_AGENT_ENCODER_FAULTS");
        std::string list = text != nullptr ? text : "";
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t comma = std::min(list.find(',', start), list.size());
            std::string name = list.substr(start, comma - start);
            out.push_back(name == "annex-b"             ? Fault::annexB
                          : name == "end-of-stream"     ? Fault::endOfStream
                          : name == "output-range"      ? Fault::outputRange
                          : name == "codec-config"      ? Fault::codecConfig
                          : name == "format-dimensions" ? Fault::formatDimensions
                                                        : Fault::none);
            start = comma + 1;
        }
        return out;
    }();
    static std::atomic<std::size_t> made{0};
    const std::size_t index = made++;
    return index < faults.size() ? faults[index] : Fault::none;
}

} // namespace

struct MediaCodec::Impl {
    enum class State { created, configured, started, stopped };
    struct Event {
        bool formatChanged = false;
        std::vector<std::uint8_t> data;
        std::int64_t pts = 0;
        std::uint32_t flags = 0;
    };

    State state = State::created;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // "repeat-previous-frame-after": a screen that shows nothing new for this long has its last
    // picture encoded again, so the stream goes on (and a key frame asked for comes) while it is still.
    std::chrono::microseconds repeatAfter{0};
    // The last picture handed to the encoder (a reference on its storage), its time and when it went.
    AVFrame* last = nullptr;
    bool haveLast = false;
    std::chrono::steady_clock::time_point lastAt;
    NativeWindow* window = nullptr;
    std::thread worker;
    std::atomic<bool> running{false};

    std::mutex mutex;
    std::condition_variable outputReady;
    std::optional<std::int64_t> pendingBitrate;
    bool pendingSync = false;
    bool failed = false;
    bool formatAnnounced = false;
    std::deque<Event> events;
    std::map<std::size_t, Event> held;
    std::size_t nextIndex = 0;
    MediaFormat outputFormat;
    Fault fault = nextFault();

    ~Impl() {
        if (worker.joinable()) {
            running.store(false);
            worker.join();
        }
        if (window != nullptr) {
            window->close();
            window->release();
        }
        av_packet_free(&packet);
        av_frame_free(&last);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }

    // Splits the encoder's global header into the parameter sets a device encoder publishes:
    // "csd-0" the sequence parameter set, "csd-1" the picture parameter set, each with its start code.
    void announceFormat() {
        outputFormat.setString("mime", "video/avc");
        outputFormat.setInt32("width", fault == Fault::formatDimensions ? 0 : ctx->width);
        outputFormat.setInt32("height", ctx->height);
        std::vector<std::uint8_t> sps, pps;
        const std::uint8_t* p = ctx->extradata;
        const int n = ctx->extradata_size;
        int i = 0;
        while (i + 3 <= n) {
            int start = -1, codeLength = 0;
            for (int j = i; j + 3 <= n; ++j) {
                if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
                    start = j;
                    codeLength = 3;
                    break;
                }
                if (j + 4 <= n && p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 0 && p[j + 3] == 1) {
                    start = j;
                    codeLength = 4;
                    break;
                }
            }
            if (start < 0) {
                break;
            }
            int end = n;
            for (int j = start + codeLength; j + 3 <= n; ++j) {
                if (p[j] == 0 && p[j + 1] == 0 &&
                    (p[j + 2] == 1 || (j + 4 <= n && p[j + 2] == 0 && p[j + 3] == 1))) {
                    end = j;
                    break;
                }
            }
            const int type = start + codeLength < n ? (p[start + codeLength] & 0x1F) : 0;
            if (type == 7) {
                sps.assign(p + start, p + end);
            }
            if (type == 8) {
                pps.assign(p + start, p + end);
            }
            i = end;
        }
        if (fault == Fault::codecConfig) {
            sps.assign(16u * 1024 * 1024 + 1, 0); // larger than any packet of the video stream
        }
        if (!sps.empty()) {
            outputFormat.setBuffer("csd-0", std::move(sps));
        }
        if (!pps.empty()) {
            outputFormat.setBuffer("csd-1", std::move(pps));
        }
        events.push_back(Event{true, {}, 0, 0});
        if (n > 0) {
            events.push_back(Event{false, std::vector<std::uint8_t>(p, p + n), 0, bufferFlagCodecConfig});
        }
        formatAnnounced = true;
    }

    bool encode(VideoFrame picture) {
        // The encoder reads the picture's own planes rather than a copy (the encoder copies what it
        // keeps), and the storage goes back to the window once the encoder lets go of it.
        const std::size_t lumaBytes = static_cast<std::size_t>(picture.width) * picture.height;
        const int cw = chromaWidth(picture.width), ch = chromaHeight(picture.height);
        const std::size_t chromaBytes = static_cast<std::size_t>(cw) * ch;
        if (picture.yuv.size() < lumaBytes + 2 * chromaBytes) {
            return false;
        }
        struct Held {
            NativeWindow* window;
            std::vector<std::uint8_t> yuv;
        };
        window->acquire();
        auto* held = new Held{window, std::move(picture.yuv)};
        AVBufferRef* buffer = av_buffer_create(
            held->yuv.data(), held->yuv.size(),
            [](void* opaque, std::uint8_t*) {
                std::unique_ptr<Held> done(static_cast<Held*>(opaque));
                done->window->recycle(std::move(done->yuv));
                done->window->release();
            },
            held, AV_BUFFER_FLAG_READONLY);
        if (buffer == nullptr) {
            window->release();
            delete held;
            return false;
        }
        frame->buf[0] = buffer;
        frame->data[0] = buffer->data;
        frame->data[1] = buffer->data + lumaBytes;
        frame->data[2] = buffer->data + lumaBytes + chromaBytes;
        frame->linesize[0] = picture.width;
        frame->linesize[1] = cw;
        frame->linesize[2] = cw;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = picture.width;
        frame->height = picture.height;
        // A repeat may have taken the encoder's clock past the picture's own time.
        frame->pts = haveLast ? std::max(picture.ptsMicros, last->pts + 1) : picture.ptsMicros;
        if (repeatAfter.count() > 0) {
            remember(*frame);
        }
        const bool sent = submit(*frame);
        av_frame_unref(frame);
        return sent;
    }

    // Keeps `picture` to encode again while nothing new comes.
    void remember(const AVFrame& picture) {
        av_frame_unref(last);
        haveLast = av_frame_ref(last, &picture) == 0;
        lastAt = std::chrono::steady_clock::now();
    }

    // How long the worker may wait for a new picture before the last one is due again.
    std::chrono::milliseconds takeWait() const {
        constexpr std::chrono::milliseconds longest{20};
        if (!haveLast) {
            return longest;
        }
        const auto due = lastAt + repeatAfter - std::chrono::steady_clock::now();
        return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due), std::chrono::milliseconds(0),
                          longest);
    }

    // The last picture again, stamped with the time that has passed since it went, as a device
    // encoder repeats it: nothing while none came yet, before it is due, or while input is dropped.
    bool repeatIfDue() {
        const auto now = std::chrono::steady_clock::now();
        if (!haveLast || now - lastAt < repeatAfter || window->isDropping()) {
            return true;
        }
        if (av_frame_ref(frame, last) < 0) {
            return false;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - lastAt).count();
        frame->pts = last->pts + std::max<std::int64_t>(waited, 1);
        last->pts = frame->pts;
        lastAt = now;
        const bool sent = submit(*frame);
        av_frame_unref(frame);
        return sent;
    }

    // One picture into the encoder, with the live changes asked for since the last, and every
    // buffer it gives out queued for the agent.
    bool submit(AVFrame& picture) {
        {
            std::lock_guard lock(mutex);
            if (pendingBitrate) {
                // libx264 reconfigures its rate control between frames when these change.
                ctx->bit_rate = *pendingBitrate;
                ctx->rc_max_rate = *pendingBitrate;
                ctx->rc_buffer_size = static_cast<int>(*pendingBitrate / 2);
                pendingBitrate.reset();
            }
            picture.pict_type = pendingSync ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            pendingSync = false;
        }
        if (avcodec_send_frame(ctx, &picture) < 0) {
            return false;
        }
        for (;;) {
            const int r = avcodec_receive_packet(ctx, packet);
            if (r == AVERROR(EAGAIN)) {
                return true;
            }
            if (r < 0) {
                return false;
            }
            std::lock_guard lock(mutex);
            if (!formatAnnounced) {
                announceFormat();
            }
            Event e{false, {}, packet->pts, (packet->flags & AV_PKT_FLAG_KEY) ? bufferFlagKeyFrame : 0u};
            // Device encoders open every buffer with a four-byte start code; x264 may lead with a
            // three-byte one (before its SEI).
            const std::size_t lead =
                packet->size >= 3 && packet->data[0] == 0 && packet->data[1] == 0 && packet->data[2] == 1 ? 1
                                                                                                          : 0;
            e.data.resize(lead + static_cast<std::size_t>(packet->size));
            std::memcpy(e.data.data() + lead, packet->data, static_cast<std::size_t>(packet->size));
            if (fault == Fault::annexB) {
                e.data.erase(e.data.begin(), e.data.begin() + 4);
            } else if (fault == Fault::endOfStream) {
                e.data.clear();
                e.flags |= bufferFlagEndOfStream;
            }
            events.push_back(std::move(e));
            av_packet_unref(packet);
            outputReady.notify_all();
        }
    }

    void run() {
        while (running.load()) {
            auto picture = window->take(takeWait());
            bool encoded = true;
            if (!picture) {
                encoded = repeatIfDue();
            } else if (picture->width == ctx->width && picture->height == ctx->height) {
                encoded = encode(std::move(*picture));
            }
            if (!encoded) {
                std::lock_guard lock(mutex);
                failed = true;
                outputReady.notify_all();
                return;
            }
        }
    }
};

MediaCodec::MediaCodec(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { }
MediaCodec::~MediaCodec() = default;

std::unique_ptr<MediaCodec> MediaCodec::createEncoderByType(const std::string& mime) {
    if (mime != "video/avc" || avcodec_find_encoder_by_name("libx264") == nullptr) {
        return nullptr;
    }
    av_log_set_level(AV_LOG_ERROR); // the encoder's banner and statistics are not the agent's output
    return std::unique_ptr<MediaCodec>(new MediaCodec(std::make_unique<Impl>()));
}

int MediaCodec::configure(const MediaFormat& format, NativeWindow* surface, void*, std::uint32_t flags) {
    Impl& d = *impl_;
    if (d.state != Impl::State::created) {
        return mediaErrorInvalidState;
    }
    std::int32_t width = 0, height = 0, colorFormat = 0, fps = 0, bitrate = 0, iFrameInterval = 1;
    std::string mime;
    if (surface != nullptr || !(flags & configureFlagEncode) || !format.getString("mime", &mime) ||
        mime != "video/avc" || !format.getInt32("width", &width) || !format.getInt32("height", &height) ||
        width <= 0 || height <= 0 || !format.getInt32("color-format", &colorFormat) ||
        colorFormat != colorFormatSurface || !format.getInt32("frame-rate", &fps) || fps <= 0 ||
        !format.getInt32("bitrate", &bitrate) || bitrate <= 0) {
        return mediaErrorInvalidParameter;
    }
    format.getInt32("i-frame-interval", &iFrameInterval);
    float maxFps = 0;
    format.getFloat("max-fps-to-encoder", &maxFps);
    std::int64_t repeatAfter = 0;
    if (format.getInt64("repeat-previous-frame-after", &repeatAfter) && repeatAfter > 0) {
        d.repeatAfter = std::chrono::microseconds(repeatAfter);
    }

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    d.ctx = avcodec_alloc_context3(codec);
    d.frame = av_frame_alloc();
    d.last = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (d.ctx == nullptr || d.frame == nullptr || d.last == nullptr || d.packet == nullptr) {
        return mediaErrorUnknown;
    }
    d.ctx->width = width;
    d.ctx->height = height;
    d.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    d.ctx->time_base = AVRational{1, 1'000'000};
    d.ctx->framerate = AVRational{fps, 1};
    d.ctx->bit_rate = bitrate;
    std::int32_t mode = 0;
    if (format.getInt32("bitrate-mode", &mode) && mode == 2) { // constant bitrate
        d.ctx->rc_max_rate = bitrate;
        d.ctx->rc_buffer_size = bitrate / 2;
    }
    d.ctx->gop_size = iFrameInterval > 0 ? iFrameInterval * fps : 1;
    d.ctx->max_b_frames = 0;
    d.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // parameter sets travel apart, as a device encoder's do
    // A few slice threads for a large screen, not one per core: every slice of a picture must be done
    // before it goes out, so on a busy machine the more threads a picture waits for, the likelier
    // one of them is not running, and a thread per core encodes no faster there than one thread.
    d.ctx->thread_count = width * height >= 1280 * 720 ? largeScreenThreads : 1;
    av_opt_set(d.ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(d.ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(d.ctx->priv_data, "forced-idr", 1, 0);
    if (avcodec_open2(d.ctx, codec, nullptr) < 0) {
        return mediaErrorUnknown;
    }

    d.window = NativeWindow::create(width, height);
    d.window->setMaxFps(maxFps);
    d.state = Impl::State::configured;
    return mediaOk;
}

int MediaCodec::createInputSurface(NativeWindow** window) {
    if (impl_->state != Impl::State::configured || impl_->window == nullptr) {
        return mediaErrorInvalidState;
    }
    impl_->window->acquire();
    *window = impl_->window;
    return mediaOk;
}

int MediaCodec::start() {
    Impl& d = *impl_;
    if (d.state != Impl::State::configured) {
        return mediaErrorInvalidState;
    }
    d.running.store(true);
    d.worker = std::thread([&d] { d.run(); });
    d.state = Impl::State::started;
    return mediaOk;
}

int MediaCodec::stop() {
    Impl& d = *impl_;
    if (d.state != Impl::State::started) {
        return mediaErrorInvalidState;
    }
    d.running.store(false);
    d.worker.join();
    d.state = Impl::State::stopped;
    return mediaOk;
}

ssize_t MediaCodec::dequeueOutputBuffer(BufferInfo* info, std::int64_t timeoutUs) {
    Impl& d = *impl_;
    std::unique_lock lock(d.mutex);
    if (d.state != Impl::State::started) {
        return mediaErrorInvalidState;
    }
    d.outputReady.wait_for(lock, std::chrono::microseconds(timeoutUs),
                           [&] { return d.failed || !d.events.empty(); });
    if (d.events.empty()) {
        return d.failed ? mediaErrorUnknown : infoTryAgainLater;
    }
    Impl::Event e = std::move(d.events.front());
    d.events.pop_front();
    if (e.formatChanged) {
        return infoOutputFormatChanged;
    }
    *info = BufferInfo{0, static_cast<std::int32_t>(e.data.size()), e.pts, e.flags};
    if (d.fault == Fault::outputRange) {
        info->size += 1;
    }
    const std::size_t index = d.nextIndex++;
    d.held.emplace(index, std::move(e));
    return static_cast<ssize_t>(index);
}

std::uint8_t* MediaCodec::getOutputBuffer(std::size_t index, std::size_t* capacity) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->held.find(index);
    if (it == impl_->held.end()) {
        return nullptr;
    }
    *capacity = it->second.data.size();
    return it->second.data.empty() ? nullptr : it->second.data.data();
}

MediaFormat* MediaCodec::getOutputFormat() {
    std::lock_guard lock(impl_->mutex);
    return new MediaFormat(impl_->outputFormat);
}

int MediaCodec::releaseOutputBuffer(std::size_t index, bool) {
    std::lock_guard lock(impl_->mutex);
    return impl_->held.erase(index) == 1 ? mediaOk : mediaErrorInvalidParameter;
}

int MediaCodec::setParameters(const MediaFormat& params) {
    Impl& d = *impl_;
    if (d.state != Impl::State::started) {
        return mediaErrorInvalidState;
    }
    std::int32_t value = 0;
    std::lock_guard lock(d.mutex);
    if (params.getInt32("video-bitrate", &value)) {
        if (value <= 0) {
            return mediaErrorInvalidParameter;
        }
        d.pendingBitrate = value;
    }
    if (params.getInt32("request-sync", &value)) {
        d.pendingSync = true;
    }
    if (params.getInt32("drop-input-frames", &value)) {
        d.window->setDropping(value != 0);
    }
    return mediaOk;
}

} // namespace obrisk::agent::device
