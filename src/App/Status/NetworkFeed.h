#pragma once

// Where the live metrics get the bytes each host process received and sent in the last second.
//
//   std::unique_ptr<NetworkStream> stream = feed.samples();      // a source starts now
//   if (auto newest = stream->latest()) { NettopParser::total(*newest->block, pids); }
//   stream->ended();                                             // the source is gone for good
//   stream.reset();                                              // stops the source
//
// A stream keeps only the newest sample with the time it arrived: a consumer that reads once a
// second wants the latest second, and nothing piles up when it reads less often. Sources deliver
// from any thread. Light header: Clock.h and the standard library.

#include "App/Status/NettopParser.h"
#include "Runtime/Clock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace obrisk {

// The newest sample of one source and whether the source has ended; shared between the source,
// which delivers, and the stream, which reads.
class NetworkSamples {
public:
    explicit NetworkSamples(Clock& clock) : clock_(clock) { }

    struct Arrival {
        std::shared_ptr<const NetworkBlock> block;
        Clock::TimePoint at;
    };

    // Replaces the newest sample; stamped with the clock's time now. Nothing once ended.
    void deliver(NetworkBlock block);
    // The source delivers nothing more.
    void end();

    std::optional<Arrival> latest() const;
    bool ended() const;

private:
    Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<Arrival> latest_;
    bool ended_ = false;
};

// A consumer's hold on one source: reading its samples, and stopping it when let go.
class NetworkStream {
public:
    NetworkStream(std::shared_ptr<NetworkSamples> samples, std::function<void()> stop)
        : samples_(std::move(samples)), stop_(std::move(stop)) { }
    ~NetworkStream() {
        if (stop_) {
            stop_();
        }
    }
    NetworkStream(const NetworkStream&) = delete;
    NetworkStream& operator=(const NetworkStream&) = delete;

    std::optional<NetworkSamples::Arrival> latest() const { return samples_->latest(); }
    bool ended() const { return samples_->ended(); }

private:
    std::shared_ptr<NetworkSamples> samples_;
    std::function<void()> stop_;
};

class NetworkFeed {
public:
    virtual ~NetworkFeed() = default;
    // Starts one source of samples. A source that cannot start gives a stream ended at once.
    virtual std::unique_ptr<NetworkStream> samples() = 0;
};

} // namespace obrisk
