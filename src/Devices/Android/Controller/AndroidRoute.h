#pragma once

// Plays a timed route on an Android device in the background: the first point at once, then one
// interpolated position per second of route time, and the exact last point at its time. Wake-ups
// are measured from the start, so slow location calls do not make the route drift later. The setter
// decides how a position reaches the device (the agent lane's test provider, the emulator's own
// location); its failures are dropped and the playback goes on. It gets the playback's stop, so a
// stopped route ends the position it is setting rather than waiting for it.
//
//   AndroidRoute route(executor, clock);
//   route.play(points, [&](double lat, double lon, std::stop_token) -> boost::asio::awaitable<void> { ... });
//   co_await route.stop();                  // returns once the playback has ended
//
// `play` checks the whole route before touching the playback (ControlError failed), then ends the
// running playback without waiting and starts the new one. Thread-safe.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace obrisk {

class AndroidRoute {
public:
    using Setter =
        std::function<boost::asio::awaitable<void>(double latitude, double longitude, std::stop_token stop)>;
    static constexpr auto step = std::chrono::milliseconds(1000);

    AndroidRoute(boost::asio::any_io_executor executor, Clock& clock = Clock::live())
        : executor_(std::move(executor)), clock_(clock) { }
    // A playback still running is asked to end; its task keeps what it needs alive.
    ~AndroidRoute();
    AndroidRoute(const AndroidRoute&) = delete;
    AndroidRoute& operator=(const AndroidRoute&) = delete;

    void play(std::vector<ControlRoutePoint> points, Setter setter);
    boost::asio::awaitable<void> stop();

    // The position at route time `at` (milliseconds), interpolated between its neighbours.
    static std::pair<double, double> position(const std::vector<ControlRoutePoint>& points, double at);

private:
    struct Playback {
        std::uint64_t id = 0;
        std::stop_source stop;
        OneShot<> ended;
    };

    boost::asio::any_io_executor executor_;
    Clock& clock_;
    std::mutex mutex_;
    std::optional<Playback> task_;
    std::uint64_t started_ = 0;
};

} // namespace obrisk
