#include "Devices/Android/Stream/AgentVideoReader.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Stream/SampleForms.h"
#include "Platform/FFmpeg/FFmpegLibraries.h"
#include "Runtime/Worker.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace obrisk {

namespace videoreader_detail {

std::uint64_t rawMonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace videoreader_detail

std::shared_ptr<AgentVideoReader> AgentVideoReader::make(Options options) {
    return std::shared_ptr<AgentVideoReader>(new AgentVideoReader(std::move(options)));
}

AgentVideoReader::AgentVideoReader(Options options)
    : options_(std::move(options)), fallback_(options_.clock ? *options_.clock : Clock::live()) {
    if (!options_.arrivalNanos) {
        options_.arrivalNanos = videoreader_detail::rawMonotonicNanos;
    }
    if (!options_.metrics) {
        options_.metrics = &Metrics::shared();
    }
    if (!options_.packets) {
        options_.packets = std::make_shared<PacketFeed>();
    }
}

AgentVideoReader::~AgentVideoReader() {
    if (!worker_.joinable()) {
        return;
    }
    // The thread holds the reader while it runs, so the last owner is usually the thread itself.
    if (worker_.isCurrent()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void AgentVideoReader::start() {
    if (worker_.joinable()) {
        return;
    }
    fallback_.setEnabled();
    worker_ = Worker("android-video", [self = shared_from_this()]() mutable {
        pthread_setname_np(pthread_self(), "android-video");
        self->run();
        self.reset();
    });
}

bool AgentVideoReader::readExactly(std::uint8_t* into, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::read(options_.video, into + filled, size - filled);
        if (got < 0 && errno == EINTR) {
            continue; // a signal is no end of the stream
        }
        if (got <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

void AgentVideoReader::finish(const std::string& message) {
    if (options_.onEnd) {
        options_.onEnd(message);
    }
    if (options_.ended) {
        options_.ended();
    }
}

void AgentVideoReader::run() {
    AgentWire::Bytes hello(AgentWire::helloSize);
    std::optional<AgentWire::Hello> first;
    if (readExactly(hello.data(), hello.size())) {
        try {
            first = AgentWire::parseHello(hello);
        } catch (const AgentWire::Failure&) { }
    }
    if (!first) {
        finish(invalidStream);
        return;
    }
    if (options_.onHello) {
        options_.onHello(*first);
    }
    auto packer = std::make_unique<AnnexBPacker>(*first);
    SampleForms forms;
    AgentWire::Bytes header(AgentWire::packetHeaderSize);
    AgentWire::Bytes payload;
    for (;;) {
        if (!readExactly(header.data(), header.size())) {
            break;
        }
        AgentWire::PacketHeader packet;
        try {
            packet = AgentWire::parsePacketHeader(header);
        } catch (const AgentWire::Failure&) {
            break;
        }
        payload.resize(packet.size);
        if (!readExactly(payload.data(), payload.size())) {
            break;
        }
        if (packet.flags & AgentWire::flagHello) {
            std::optional<AgentWire::Hello> next;
            try {
                next = AgentWire::parseHello(payload);
            } catch (const AgentWire::Failure&) { }
            if (!next) {
                break;
            }
            packer = std::make_unique<AnnexBPacker>(*next);
            // What is shown belongs to the old stream.
            if (options_.frames) {
                options_.frames->clear();
            }
            options_.packets->clear();
            if (options_.onHello) {
                options_.onHello(*next);
            }
            continue;
        }
        if (packet.flags & AgentWire::flagConfig) {
            packer->configure(payload);
            continue;
        }
        std::optional<VideoSample> sample =
            packer->sample(payload, static_cast<std::int64_t>(packet.ptsMicros));
        if (!sample) {
            continue; // no configuration yet, or nothing in it
        }
        meter_.record(static_cast<std::int64_t>(packet.size) +
                          static_cast<std::int64_t>(AgentWire::packetHeaderSize),
                      packet.sentNanos, options_.arrivalNanos());
        if (options_.packets->samplesWanted()) {
            options_.packets->pass(forms.encoded(*sample), (packet.flags & AgentWire::flagKeyFrame) != 0);
        }
        if (fallback_.enabled()) {
            std::shared_ptr<const DecodedPicture> picture = fallback_.decode(*sample);
            if (picture && options_.frames) {
                options_.frames->publish(picture);
            }
            if (picture) {
                options_.packets->offer(*picture, options_.clock ? *options_.clock : Clock::live());
            }
        }
        frameCount_.fetch_add(1);
        options_.metrics->frame(options_.lane);
    }
    finish(disconnected);
}

std::optional<FrameDecoder::Latest> AgentVideoReader::decodedBuffer() {
    if (std::string why = ffmpeg::unavailable(); !why.empty()) {
        throw ControlError::unavailable("The phone's picture can't be decoded: " + why + ".");
    }
    fallback_.setEnabled();
    if (auto found = fallback_.latest()) {
        return found;
    }
    // Decoding can only begin at a key frame.
    if (options_.send) {
        options_.send(AgentWire::requestKeyframe());
    }
    return fallback_.waitForLatest(pictureWait);
}

} // namespace obrisk
