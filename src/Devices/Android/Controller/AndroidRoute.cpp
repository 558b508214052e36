#include "Devices/Android/Controller/AndroidRoute.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace obrisk {

namespace androidroute_detail {

bool inRange(double value, double limit) {
    return !std::isnan(value) && value >= -limit && value <= limit;
}

boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points, AndroidRoute::Setter setter,
                                       Clock& clock, std::stop_token stop, OneShot<> ended) {
    struct Settle {
        OneShot<> ended;
        ~Settle() { ended.settle(); }
    } settle{ended};
    auto place = [&](double at) -> boost::asio::awaitable<void> {
        auto [latitude, longitude] = AndroidRoute::position(points, at);
        try {
            co_await setter(latitude, longitude, stop);
        } catch (...) {
            // A refused position does not end the route.
        }
    };
    Clock::TimePoint start = clock.now();
    if (stop.stop_requested()) {
        co_return;
    }
    const std::int64_t first = points.front().atMilliseconds;
    const std::int64_t last = points.back().atMilliseconds;
    std::int64_t at = first;
    co_await place(static_cast<double>(at));
    while (at < last) {
        std::int64_t next = std::min(last, at + AndroidRoute::step.count());
        Clock::TimePoint wake = start + std::chrono::milliseconds(next - first);
        Clock::Duration wait = std::max(Clock::Duration::zero(), wake - clock.now());
        try {
            co_await clock.sleep(wait, stop);
        } catch (...) {
            co_return;
        }
        if (stop.stop_requested()) {
            co_return;
        }
        at = next;
        co_await place(static_cast<double>(at));
    }
}

} // namespace androidroute_detail

AndroidRoute::~AndroidRoute() {
    std::lock_guard lock(mutex_);
    if (task_) {
        task_->stop.request_stop();
    }
}

std::pair<double, double> AndroidRoute::position(const std::vector<ControlRoutePoint>& points, double at) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ControlRoutePoint& b = points[i];
        if (static_cast<double>(b.atMilliseconds) >= at) {
            if (i == 0) {
                return {b.latitude, b.longitude};
            }
            const ControlRoutePoint& a = points[i - 1];
            double span = static_cast<double>(b.atMilliseconds - a.atMilliseconds);
            double f = span > 0 ? (at - static_cast<double>(a.atMilliseconds)) / span : 1.0;
            return {a.latitude + (b.latitude - a.latitude) * f,
                    a.longitude + (b.longitude - a.longitude) * f};
        }
    }
    return {points.back().latitude, points.back().longitude};
}

void AndroidRoute::play(std::vector<ControlRoutePoint> points, Setter setter) {
    if (points.empty()) {
        throw ControlError::failed("A route needs at least one point.");
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].atMilliseconds < points[i - 1].atMilliseconds) {
            throw ControlError::failed("A route's times must rise.");
        }
    }
    if (points.front().atMilliseconds < 0) {
        throw ControlError::failed("A route's times must rise.");
    }
    for (const ControlRoutePoint& point : points) {
        if (!androidroute_detail::inRange(point.latitude, 90) ||
            !androidroute_detail::inRange(point.longitude, 180)) {
            throw ControlError::failed(
                "A route's points need a latitude within 90 and a longitude within 180.");
        }
    }
    Playback playback;
    {
        std::lock_guard lock(mutex_);
        if (task_) {
            task_->stop.request_stop();
        }
        playback.id = ++started_;
        task_ = playback;
    }
    boost::asio::co_spawn(executor_,
                          androidroute_detail::playRoute(std::move(points), std::move(setter), clock_,
                                                         playback.stop.get_token(), playback.ended),
                          boost::asio::detached);
}

boost::asio::awaitable<void> AndroidRoute::stop() {
    std::optional<Playback> playback;
    {
        std::lock_guard lock(mutex_);
        playback = task_;
    }
    if (playback) {
        playback->stop.request_stop();
        co_await playback->ended.value();
        std::lock_guard lock(mutex_);
        // A play that came meanwhile keeps its own playback.
        if (task_ && task_->id == playback->id) {
            task_.reset();
        }
    }
}

} // namespace obrisk
