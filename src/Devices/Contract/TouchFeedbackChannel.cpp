#include "Devices/Contract/TouchFeedbackChannel.h"

#include "Runtime/MainExecutor.h"

#include <algorithm>
#include <cmath>
#include <time.h>

namespace obrisk {

double TouchFeedbackChannel::uptime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::shared_ptr<TouchFeedbackChannel> TouchFeedbackChannel::create(MainExecutor& main,
                                                                   std::function<double()> now) {
    return std::make_shared<TouchFeedbackChannel>(main, std::move(now));
}

TouchFeedbackChannel::TouchFeedbackChannel(MainExecutor& main, std::function<double()> now)
    : main_(main), now_(now ? std::move(now) : std::function<double()>(uptime)) {
    contacts_.reserve(maximumContacts);
}

std::uint64_t TouchFeedbackChannel::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool TouchFeedbackChannel::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void TouchFeedbackChannel::expire(double now) {
    std::erase_if(contacts_, [now](const Contact& contact) {
        return contact.endedAt && now - *contact.endedAt >= contactLifetime;
    });
}

bool TouchFeedbackChannel::claimWake() {
    if (observers_.empty() || notificationPending_) {
        return false;
    }
    notificationPending_ = true;
    return true;
}

void TouchFeedbackChannel::record(Phase phase, Source source, int pointer, double x, double y,
                                  std::uint64_t generation) {
    if (pointer < 0 || !std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    // The clock is read before the lock, so the critical section never calls out.
    double t = now_();
    if (!std::isfinite(t)) {
        return;
    }
    bool mustWake = false;
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || generation != generation_) {
            return;
        }
        expire(t);
        // Only a cancel given exactly at (0, 0) has no position: one beyond the corner is clamped to it.
        const bool noPosition = x == 0 && y == 0;
        x = std::clamp(x, 0.0, 1.0);
        y = std::clamp(y, 0.0, 1.0);
        auto found = std::find_if(contacts_.begin(), contacts_.end(), [&](const Contact& contact) {
            return contact.source == source && contact.pointer == pointer;
        });
        if (found == contacts_.end() && phase != Phase::down) {
            return;
        }
        if (found != contacts_.end() && phase == Phase::down) {
            // A new down replaces the old contact, ended or not.
            contacts_.erase(found);
            found = contacts_.end();
        }
        if (found != contacts_.end()) {
            Contact& contact = *found;
            if (contact.endedAt) {
                return;
            }
            // Input paths that cancel without a position pass (0, 0).
            if (phase == Phase::cancel && noPosition && !contact.points.empty()) {
                x = contact.points.back().x;
                y = contact.points.back().y;
            }
            contact.phase = phase;
            contact.points.push_back({x, y, t});
            if (contact.points.size() > maximumPoints) {
                contact.points.erase(contact.points.begin());
            }
            if (phase == Phase::up || phase == Phase::cancel) {
                contact.endedAt = t;
            }
        } else {
            if (contacts_.size() >= maximumContacts) {
                contacts_.erase(contacts_.begin());
            }
            Contact contact{source, pointer, Phase::down, {}, std::nullopt, t};
            contact.points.reserve(maximumPoints + 1);
            contact.points.push_back({x, y, t});
            contacts_.push_back(std::move(contact));
        }
        mustWake = claimWake();
    }
    if (mustWake) {
        wake();
    }
}

void TouchFeedbackChannel::clear() {
    bool mustWake = false;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        contacts_.clear();
        mustWake = claimWake();
    }
    if (mustWake) {
        wake();
    }
}

void TouchFeedbackChannel::setEnabled(bool enabled) {
    bool mustWake = false;
    {
        std::lock_guard lock(mutex_);
        if (enabled == enabled_) {
            return;
        }
        enabled_ = enabled;
        ++generation_;
        contacts_.clear();
        mustWake = claimWake();
    }
    if (mustWake) {
        wake();
    }
}

std::optional<Subscription> TouchFeedbackChannel::subscribe(std::function<void()> observer) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (observers_.size() >= maximumObservers) {
            return std::nullopt;
        }
        id = nextObserver_++;
        observers_.emplace(id, std::move(observer));
    }
    // The subscription keeps the channel alive until it ends.
    std::shared_ptr<TouchFeedbackChannel> self = shared_from_this();
    return Subscription([self, id] {
        std::lock_guard lock(self->mutex_);
        self->observers_.erase(id);
    });
}

std::vector<TouchFeedbackChannel::Contact> TouchFeedbackChannel::snapshot() {
    double t = now_();
    std::lock_guard lock(mutex_);
    if (std::isfinite(t)) {
        expire(t);
    }
    return contacts_;
}

void TouchFeedbackChannel::wake() {
    std::weak_ptr<TouchFeedbackChannel> weak = weak_from_this();
    main_.post([weak] {
        std::shared_ptr<TouchFeedbackChannel> self = weak.lock();
        if (!self) {
            return;
        }
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(self->mutex_);
            self->notificationPending_ = false;
            observers.reserve(self->observers_.size());
            for (auto& [id, observer] : self->observers_) {
                observers.push_back(observer);
            }
        }
        for (auto& observer : observers) {
            observer();
        }
    });
}

} // namespace obrisk
