#include "Devices/Contract/PacketFeed.h"

#include "Devices/Contract/FrameFeed.h"
#include "Runtime/Clock.h"

#include <algorithm>
#include <utility>

namespace obrisk {

struct PacketSubscription::Entry {
    PacketFeed::Sink sink;
    // Set for a subscription to the samples alone.
    PacketFeed::SampleSink samples;
};

PacketSubscription& PacketSubscription::operator=(PacketSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        feed_ = std::move(other.feed_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void PacketSubscription::reset() {
    if (!entry_) {
        return;
    }
    if (auto feed = feed_.lock()) {
        feed->remove(entry_);
    }
    feed_.reset();
    entry_.reset();
}

PacketSubscription PacketFeed::subscribe(const std::function<void(const EncodedSample&)>& replay, Sink sink) {
    auto entry = std::make_shared<PacketSubscription::Entry>();
    entry->sink = std::move(sink);
    std::lock_guard lock(mutex_);
    for (const EncodedSample& sample : group_) {
        replay(sample);
    }
    entries_.push_back(entry);
    return PacketSubscription(weak_from_this(), std::move(entry));
}

PacketSubscription PacketFeed::subscribeToSamples(SampleSink sink) {
    auto entry = std::make_shared<PacketSubscription::Entry>();
    entry->samples = std::move(sink);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return PacketSubscription(weak_from_this(), std::move(entry));
}

void PacketFeed::remove(const std::shared_ptr<PacketSubscription::Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (std::erase(entries_, entry) > 0 && !entry->samples && !picturesWantedLocked() && onUnwanted_) {
        onUnwanted_();
    }
}

bool PacketFeed::picturesWantedLocked() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->samples; });
}

void PacketFeed::setOnUnwanted(std::function<void()> onUnwanted) {
    std::lock_guard lock(mutex_);
    onUnwanted_ = std::move(onUnwanted);
}

void PacketFeed::keep(const EncodedSample& sample, bool keyFrame) {
    auto size = static_cast<std::int64_t>(sample.data.size());
    if (keyFrame) {
        group_.assign(1, sample);
        bytes_ = size;
        return;
    }
    if (group_.empty()) {
        return; // nothing is kept until a key frame starts a group
    }
    bytes_ += size;
    if (bytes_ > groupLimit) {
        group_.clear();
        bytes_ = 0;
        return;
    }
    group_.push_back(sample);
}

void PacketFeed::publish(const EncodedSample& sample, bool keyFrame) {
    std::lock_guard lock(mutex_);
    if (!sample.picture) {
        keep(sample, keyFrame);
    }
    deliver(sample, keyFrame, true);
}

void PacketFeed::pass(const EncodedSample& sample, bool keyFrame) {
    std::lock_guard lock(mutex_);
    deliver(sample, keyFrame, false);
}

void PacketFeed::deliver(const EncodedSample& sample, bool keyFrame, bool toEveryone) {
    // A sink may end its own subscription (or another's) while it runs.
    auto targets = entries_;
    for (const auto& entry : targets) {
        if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
            continue;
        }
        if (entry->samples) {
            if (!sample.picture) {
                entry->samples(sample, keyFrame);
            }
        } else if (toEveryone) {
            entry->sink(sample, false);
        }
    }
}

void PacketFeed::offer(const DecodedFrame& picture, const Clock& clock) {
    if (!picturesWanted()) {
        return;
    }
    std::shared_ptr<PixelFrame> frame = pixels(picture);
    if (!frame) {
        return;
    }
    EncodedSample sample;
    sample.picture = std::move(frame);
    sample.presentationTime = hostTime(clock);
    publish(sample, false);
}

void PacketFeed::clear() {
    std::lock_guard lock(mutex_);
    group_.clear();
    bytes_ = 0;
}

bool PacketFeed::wanted() const {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
}

bool PacketFeed::picturesWanted() const {
    std::lock_guard lock(mutex_);
    return picturesWantedLocked();
}

bool PacketFeed::samplesWanted() const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& entry) { return entry->samples != nullptr; });
}

std::size_t PacketFeed::kept() const {
    std::lock_guard lock(mutex_);
    return group_.size();
}

std::shared_ptr<PixelFrame> PacketFeed::pixels(const DecodedFrame& picture) {
    RasterImage image = picture.image();
    // Wider components than a byte have no place in a blue-first frame of 32-bit pixels.
    if (image.pixels.empty() || image.format == PixelFormat::rgba16) {
        return nullptr;
    }
    if (image.format == PixelFormat::rgba8) {
        // A red-first picture (the emulator's) turned blue first, in place.
        for (int y = 0; y < image.height; ++y) {
            std::uint8_t* row = image.pixels.data() + image.bytesPerRow * static_cast<std::size_t>(y);
            for (int x = 0; x < image.width; ++x) {
                std::swap(row[static_cast<std::size_t>(x) * 4], row[static_cast<std::size_t>(x) * 4 + 2]);
            }
        }
    }
    auto frame = std::make_shared<PixelFrame>();
    frame->width = image.width;
    frame->height = image.height;
    frame->bytesPerRow = image.bytesPerRow;
    frame->pixels = std::move(image.pixels);
    return frame;
}

std::chrono::microseconds PacketFeed::hostTime(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch());
}

} // namespace obrisk
