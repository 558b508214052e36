#pragma once

// The samples our own video views are about to show, offered here just before each is queued for
// display, so a Studio recording takes what the window already shows instead of opening a second
// stream. Views only offer once the tap is installed (installing switches that on, once per
// process). Per view the tap keeps the compressed samples since the latest key frame (at most 64 MiB;
// past that it waits for the next key frame), so a recording that attaches mid-stream starts with a
// key frame; views that stopped offering are forgotten after 5 s unless a recording is attached.
//
//   RendererTap::shared().install();                                   // the overlay host, a recording
//   if (tap.isInstalled()) tap.offer(sample, this);                    // a view, before queueing
//   tap.attach(view, [&](const EncodedSample& s) { replay(s); }, sink);   // a recording starts
//   tap.detach(view);                                                  // the sink is never called again
//
// Thread-safe: views offer on their own threads; the sink runs under the tap's lock, so no sample
// reaches a recording after it detached.

#include "Platform/Media/EncodedSample.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace obrisk {

class RendererTap {
public:
    // Which view offered a sample (the view's address; never dereferenced).
    using RendererID = const void*;
    // A sample for a recording; `kept` is false for a live sample.
    using Sink = std::function<void(const EncodedSample& sample, bool kept)>;

    static constexpr std::int64_t groupLimit = 64LL * 1024 * 1024;
    static constexpr std::chrono::seconds forgetAfter{5};

    static RendererTap& shared();
    explicit RendererTap(Clock& clock = Clock::live());

    void install() { installed_.store(true, std::memory_order_release); }
    bool isInstalled() const { return installed_.load(std::memory_order_acquire); }

    void offer(const EncodedSample& sample, RendererID renderer);
    // Replays the renderer's kept group, oldest first, into `replay`, then sends it every new sample.
    void attach(RendererID renderer, const std::function<void(const EncodedSample&)>& replay, Sink sink);
    void detach(RendererID renderer);

    // A recording takes this renderer's samples now: views whose samples are decoded pictures copy
    // them out only then.
    bool isAttached(RendererID renderer) const;
    // The number of samples kept for the renderer, and whether the tap knows it at all.
    std::size_t kept(RendererID renderer) const;
    bool knows(RendererID renderer) const;

private:
    struct Stream {
        std::vector<EncodedSample> group;
        std::int64_t bytes = 0;
        Sink sink;
        Clock::TimePoint lastSeen{};
    };

    static void keep(const EncodedSample& sample, Stream& stream);

    Clock& clock_;
    std::atomic<bool> installed_{false};
    mutable std::mutex mutex_;
    std::map<RendererID, Stream> streams_;
};

} // namespace obrisk
