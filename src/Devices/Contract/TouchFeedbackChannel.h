#pragma once

// The thread-safe record of the touches shown over a mirrored screen while "Show Touches" is on,
// from people and agents alike. Input paths record touch phases from whatever thread they run on;
// the overlay subscribes and reads the contacts on the main thread.
//
//   auto channel = TouchFeedbackChannel::create(main);     // starts disabled
//   channel->setEnabled(true);
//   std::uint64_t generation = channel->generation();       // read when a touch goes down
//   channel->record(TouchPhase::down, TouchSource::human, 0, 0.5, 0.5, generation);
//   std::optional<Subscription> s = channel->subscribe([&] { redraw(channel->snapshot()); });
//
// At most 8 contacts of at most 32 points; a finished contact is forgotten 0.42 s after it ended;
// observers are woken on the main executor with at most one wake-up pending. Every enable, disable
// and clear starts a new generation, which cuts off the touches under way.

#include "Devices/Contract/TouchFeedback.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace obrisk {

class MainExecutor;

class TouchFeedbackChannel final : public TouchFeedback,
                                   public std::enable_shared_from_this<TouchFeedbackChannel> {
public:
    using Phase = TouchPhase;
    using Source = TouchSource;

    struct Point {
        double x = 0; // fractions of the screen from its top-left corner
        double y = 0;
        double time = 0; // seconds on the channel's clock
        bool operator==(const Point&) const = default;
    };

    struct Contact {
        Source source = Source::human;
        int pointer = 0; // the finger index
        Phase phase = Phase::down; // the last phase recorded
        std::vector<Point> points; // oldest first
        std::optional<double> endedAt; // when an up or cancel ended it
        double downAt = 0;
        bool operator==(const Contact&) const = default;
    };

    static constexpr std::size_t maximumContacts = 8;
    static constexpr std::size_t maximumPoints = 32;
    static constexpr std::size_t maximumObservers = 8;
    static constexpr double contactLifetime = 0.42; // seconds from a contact's end to its removal

    // The system's uptime in seconds: the default clock, shared with the overlay's drawing.
    static double uptime();

    // `main` runs the observers; `now` is the clock (seconds).
    static std::shared_ptr<TouchFeedbackChannel> create(MainExecutor& main,
                                                        std::function<double()> now = uptime);

    std::uint64_t generation() const override;
    // Dropped silently when it does not fit: disabled, another generation, a negative pointer, a
    // coordinate that is not finite, a move/up/cancel without a contact or for an ended one.
    void record(Phase phase, Source source, int pointer, double x, double y,
                std::uint64_t generation) override;
    void clear() override;
    void setEnabled(bool enabled);
    bool isEnabled() const;
    // Nothing when 8 observers are registered already. The callback only says that the contacts may
    // have changed.
    std::optional<Subscription> subscribe(std::function<void()> observer);
    // The contacts, after dropping expired ones.
    std::vector<Contact> snapshot();

    TouchFeedbackChannel(MainExecutor& main, std::function<double()> now);

private:
    void expire(double now);
    // Called with the lock held: whether the caller must queue a wake-up after releasing it.
    bool claimWake();
    void wake();

    MainExecutor& main_;
    std::function<double()> now_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::uint64_t generation_ = 0;
    std::vector<Contact> contacts_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 1;
    bool notificationPending_ = false;
};

} // namespace obrisk
