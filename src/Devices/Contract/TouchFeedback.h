#pragma once

// Where input paths record the touches they send, for the show-touches overlay. The shell's
// touch-feedback channel implements it; TouchFeedbackLog is the small record used when a device
// input is made without one (and by tests).
//
//   std::uint64_t generation = feedback.generation();      // read when a touch goes down
//   feedback.record(TouchPhase::cancel, TouchSource::agent, 0, 0, 0, generation);
//
// All operations may be called from any thread. Light header.

#include <cstdint>
#include <mutex>
#include <vector>

namespace obrisk {

enum class TouchPhase { down, move, up, cancel };
enum class TouchSource { human, agent };

class TouchFeedback {
public:
    virtual ~TouchFeedback() = default;
    // Advanced whenever the channel is cleared or switched; records of an older generation are ignored.
    virtual std::uint64_t generation() const = 0;
    virtual void record(TouchPhase phase, TouchSource source, int pointer, double x, double y,
                        std::uint64_t generation) = 0;
    virtual void clear() = 0;
};

class TouchFeedbackLog final : public TouchFeedback {
public:
    struct Entry {
        TouchPhase phase;
        TouchSource source;
        int pointer;
        double x, y;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::uint64_t generation() const override {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    void record(TouchPhase phase, TouchSource source, int pointer, double x, double y,
                std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        if (generation == generation_ && pointer >= 0) {
            entries_.push_back({phase, source, pointer, x, y});
        }
    }
    void clear() override {
        std::lock_guard lock(mutex_);
        entries_.clear();
        ++generation_;
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::vector<Entry> entries_;
};

} // namespace obrisk
