#include "Devices/Contract/FrameFeed.h"

#include <algorithm>

namespace obrisk {

// One sink. Its lock is held for a whole delivery, so an unsubscribe waits for the delivery under
// way; it is recursive so a sink may unsubscribe itself. `last` keeps a picture from arriving twice
// (the current one at subscribe time racing a publish) or after a newer one.
struct FrameSubscription::Entry {
    std::recursive_mutex delivering;
    bool active = true;
    std::uint64_t last = 0;
    FrameSink sink;
    FrameCleared cleared;

    void deliver(const DeviceFrame& frame) {
        std::lock_guard lock(delivering);
        if (!active || frame.number <= last) {
            return;
        }
        last = frame.number;
        sink(frame);
    }

    void clear() {
        std::lock_guard lock(delivering);
        if (active && cleared) {
            cleared();
        }
    }
};

FrameSubscription& FrameSubscription::operator=(FrameSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void FrameSubscription::reset() {
    if (!entry_) {
        return;
    }
    {
        std::lock_guard lock(entry_->delivering);
        entry_->active = false;
    }
    // The sink itself goes with the last holder of the entry: a delivery running it (from inside
    // which this reset may have been called) still holds one.
    entry_.reset();
}

FrameSubscription FrameFeed::subscribe(FrameSink sink, FrameCleared cleared) {
    auto entry = std::make_shared<FrameSubscription::Entry>();
    entry->sink = std::move(sink);
    entry->cleared = std::move(cleared);
    std::optional<DeviceFrame> now;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const auto& held) { return held.expired(); });
        entries_.push_back(entry);
        now = current_;
    }
    if (now) {
        entry->deliver(*now);
    }
    return FrameSubscription(std::move(entry));
}

void FrameFeed::publish(SurfaceFrame frame) {
    deliver(DeviceFrame{std::move(frame), 0});
}

void FrameFeed::publish(std::shared_ptr<const DecodedFrame> frame) {
    deliver(DeviceFrame{std::move(frame), 0});
}

// The sinks subscribed now; called with the feed's lock held.
std::vector<std::shared_ptr<FrameSubscription::Entry>> FrameFeed::live() {
    std::vector<std::shared_ptr<FrameSubscription::Entry>> targets;
    targets.reserve(entries_.size());
    for (const auto& held : entries_) {
        if (auto entry = held.lock()) {
            targets.push_back(std::move(entry));
        }
    }
    return targets;
}

void FrameFeed::deliver(DeviceFrame frame) {
    std::vector<std::shared_ptr<FrameSubscription::Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        frame.number = ++published_;
        current_ = frame;
        targets = live();
    }
    for (const auto& entry : targets) {
        entry->deliver(frame);
    }
}

std::optional<DeviceFrame> FrameFeed::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void FrameFeed::clear() {
    std::vector<std::shared_ptr<FrameSubscription::Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        current_.reset();
        targets = live();
    }
    for (const auto& entry : targets) {
        entry->clear();
    }
}

std::uint64_t FrameFeed::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

} // namespace obrisk
