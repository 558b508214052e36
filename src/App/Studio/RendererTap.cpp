/*
 * Records, for each renderer, the run of compressed samples that began with its latest key frame,
 * and passes live samples on to a sink once one is attached. `offer` updates the run through
 * `keep` and then calls the sink; `attach` replays the run and then installs the sink. One mutex
 * guards the map of streams and is held during those callbacks, so a replay or sink must not call
 * back into the tap.
 */
#include "App/Studio/RendererTap.h"

#include "App/Studio/StreamSample.h"

namespace obrisk {

RendererTap& RendererTap::shared() {
    static auto* tap = new RendererTap();
    return *tap;
}

RendererTap::RendererTap(Clock& clock) : clock_(clock) { }

void RendererTap::keep(const EncodedSample& sample, Stream& stream) {
    auto size = static_cast<std::int64_t>(sample.data.size());
    if (StreamSample::isKeyFrame(sample)) {
        stream.group.assign(1, sample);
        stream.bytes = size;
        return;
    }
    if (stream.group.empty()) {
        return; // nothing is kept until a key frame starts a group
    }
    stream.bytes += size;
    // The new total is checked before the sample is stored: 67,108,000 bytes kept plus a sample of
    // 1,000 make 67,109,000, over the limit of 67,108,864. The whole group goes, since later
    // samples build on the earlier ones.
    if (stream.bytes > groupLimit) {
        stream.group.clear();
        stream.bytes = 0;
        return;
    }
    stream.group.push_back(sample);
}

void RendererTap::offer(const EncodedSample& sample, RendererID renderer) {
    Clock::TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    // Taken out of the map first, so the sweep below cannot forget the stream being offered to,
    // however long it paused.
    Stream stream = std::move(streams_[renderer]);
    streams_.erase(renderer);
    std::erase_if(streams_, [now](const auto& entry) {
        return !entry.second.sink && now - entry.second.lastSeen >= forgetAfter;
    });
    if (!sample.picture) {
        keep(sample, stream);
    }
    if (stream.sink) {
        stream.sink(sample, false);
    }
    stream.lastSeen = now;
    streams_[renderer] = std::move(stream);
}

void RendererTap::attach(RendererID renderer, const std::function<void(const EncodedSample&)>& replay,
                         Sink sink) {
    std::lock_guard lock(mutex_);
    Stream& stream = streams_[renderer];
    for (const EncodedSample& sample : stream.group) {
        replay(sample);
    }
    // Set after the replay and under the same lock, so no live sample can slip in before or
    // between the kept ones.
    stream.sink = std::move(sink);
    stream.lastSeen = clock_.now();
}

void RendererTap::detach(RendererID renderer) {
    std::lock_guard lock(mutex_);
    if (auto found = streams_.find(renderer); found != streams_.end()) {
        found->second.sink = nullptr;
    }
}

std::size_t RendererTap::kept(RendererID renderer) const {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(renderer);
    return found == streams_.end() ? 0 : found->second.group.size();
}

bool RendererTap::isAttached(RendererID renderer) const {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(renderer);
    return found != streams_.end() && found->second.sink != nullptr;
}

bool RendererTap::knows(RendererID renderer) const {
    std::lock_guard lock(mutex_);
    return streams_.contains(renderer);
}

} // namespace obrisk
