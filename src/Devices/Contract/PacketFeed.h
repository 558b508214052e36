#pragma once

// The compressed side of a live device's pictures: the samples a recording takes as they come,
// pushed by the backend that owns the feed. A backend whose stream arrives compressed publishes
// its packets; one that only has decoded pictures on the host offers each of them, as pixels, while
// someone subscribes (the copy costs nothing otherwise). The feed keeps the compressed samples since
// the latest key frame (at most 64 MiB; past that it waits for the next key frame), so a subscriber
// that comes mid-stream starts at a key frame.
//
// A backend that offers pictures although its stream arrives compressed (the Android agent's, whose
// pictures a clip encodes) also passes its samples on, kept nowhere, to the subscriptions that take
// samples alone (a recording that writes the stream as it came), and only while one does.
//
//   auto packets = std::make_shared<PacketFeed>();                   // the backend's, for its life
//   packets->publish(sample, keyFrame);                              // the backend, per packet
//   packets->offer(picture, clock);                                  // a decoded picture, if wanted
//   if (packets->samplesWanted()) packets->pass(sample, keyFrame);   // the stream as it came
//   PacketSubscription taking = packets->subscribe(
//       [&](const EncodedSample& s) { replay(s); }, [&](const EncodedSample& s, bool kept) { ... });
//   PacketSubscription writing = packets->subscribeToSamples([&](const EncodedSample& s, bool key) { ... });
//   taking.reset();                                                  // the sink is never called again
//
// Thread-safe: a backend publishes on its own thread; sinks run under the feed's lock, one sample
// at a time, so none reaches a subscriber after its subscription ended. Light header.

#include "Platform/Media/EncodedSample.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace obrisk {

class Clock;
class DecodedFrame;
class PacketFeed;

// Keeps one packet sink subscribed until reset or destroyed. Move-only.
class PacketSubscription {
public:
    PacketSubscription() = default;
    ~PacketSubscription() { reset(); }
    PacketSubscription(PacketSubscription&& other) noexcept = default;
    PacketSubscription& operator=(PacketSubscription&& other) noexcept;
    PacketSubscription(const PacketSubscription&) = delete;
    PacketSubscription& operator=(const PacketSubscription&) = delete;

    // Once it returns the sink is not running and is never called again.
    void reset();
    explicit operator bool() const noexcept { return static_cast<bool>(entry_); }

private:
    friend class PacketFeed;
    struct Entry;
    PacketSubscription(std::weak_ptr<PacketFeed> feed, std::shared_ptr<Entry> entry)
        : feed_(std::move(feed)), entry_(std::move(entry)) { }
    std::weak_ptr<PacketFeed> feed_;
    std::shared_ptr<Entry> entry_;
};

class PacketFeed : public std::enable_shared_from_this<PacketFeed> {
public:
    // A sample for a subscriber; `kept` is true for one replayed from the kept group.
    using Sink = std::function<void(const EncodedSample& sample, bool kept)>;
    // A compressed sample for a subscription that takes samples alone, and whether it is a key frame.
    using SampleSink = std::function<void(const EncodedSample& sample, bool keyFrame)>;

    static constexpr std::int64_t groupLimit = 64LL * 1024 * 1024;

    PacketFeed() = default;
    PacketFeed(const PacketFeed&) = delete;
    PacketFeed& operator=(const PacketFeed&) = delete;

    // Replays the kept group, oldest first, into `replay`, then hands `sink` every new sample.
    [[nodiscard]] PacketSubscription subscribe(const std::function<void(const EncodedSample&)>& replay,
                                               Sink sink);
    // Hands `sink` every compressed sample from now on, published or passed, and no picture; the
    // kept group is not replayed.
    [[nodiscard]] PacketSubscription subscribeToSamples(SampleSink sink);
    // A new sample: kept when compressed (a key frame starts a new group), then handed on.
    void publish(const EncodedSample& sample, bool keyFrame);
    // A compressed sample for the subscriptions that take samples alone; kept nowhere.
    void pass(const EncodedSample& sample, bool keyFrame);
    // A decoded picture, copied into pixels at its own size and stamped with the host time, only
    // while a subscription takes pictures; a picture that cannot be converted is skipped.
    void offer(const DecodedFrame& picture, const Clock& clock);
    // Forgets the kept group (a stream that ended).
    void clear();

    // Whether anyone subscribes now.
    bool wanted() const;
    // Whether a subscription that takes pictures (any but one to the samples alone) is there now.
    bool picturesWanted() const;
    // Whether a subscription to the samples alone is there now.
    bool samplesWanted() const;
    // Told, under the feed's lock, when the last subscription that takes pictures ends: a backend
    // that offers pictures lets go of what it kept for them.
    void setOnUnwanted(std::function<void()> onUnwanted);
    // The number of compressed samples kept.
    std::size_t kept() const;

    // The host clock's reading in the unit samples and frames are stamped with.
    static std::chrono::microseconds hostTime(const Clock& clock);
    // A decoded picture's pixels at its own size, blue first; none when it cannot be converted.
    static std::shared_ptr<PixelFrame> pixels(const DecodedFrame& picture);

private:
    friend class PacketSubscription;
    void keep(const EncodedSample& sample, bool keyFrame);
    void deliver(const EncodedSample& sample, bool keyFrame, bool toEveryone);
    bool picturesWantedLocked() const;
    void remove(const std::shared_ptr<PacketSubscription::Entry>& entry);

    mutable std::recursive_mutex mutex_;
    std::vector<EncodedSample> group_;
    std::int64_t bytes_ = 0;
    std::vector<std::shared_ptr<PacketSubscription::Entry>> entries_;
    std::function<void()> onUnwanted_;
};

} // namespace obrisk
