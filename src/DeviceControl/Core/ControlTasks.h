#pragma once

// Work the control core and its collaborators leave running on the core's strand. A task holds
// the core alive until it ends; a timer holds it only weakly, so one that fires after the core is
// gone lands nowhere.
//
// Heavy: pulls Boost.Asio's strand (Runtime/Actor.h).

#include "Runtime/Actor.h"
#include "Runtime/Clock.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace obrisk {

class ControlTasks {
public:
    // The core's lifetime, asked for only once the core lives in its shared_ptr.
    using Owner = std::function<std::weak_ptr<const void>()>;
    using Task = std::function<boost::asio::awaitable<void>()>;

    ControlTasks(const Actor& strand, Owner owner) : strand_(strand), owner_(std::move(owner)) { }
    ControlTasks(const ControlTasks&) = delete;
    ControlTasks& operator=(const ControlTasks&) = delete;

    // Starts the task on the strand, the core held until it ends; nothing once the core is going.
    void spawn(boost::asio::awaitable<void> task, std::string what) const;
    // Once `duration` has passed on `clock`, unless `stop` came first and while the core still
    // lives, starts `then()` as a task of its own ("<what> timer", then "<what> end").
    void after(Clock& clock, Clock::Duration duration, std::stop_token stop, Task then,
               std::string what) const;
    // The core, kept alive for as long as the answer is held.
    std::shared_ptr<const void> hold() const { return owner_().lock(); }

private:
    static boost::asio::awaitable<void> held(std::shared_ptr<const void> owner,
                                             boost::asio::awaitable<void> task);
    static boost::asio::awaitable<void> timer(const ControlTasks* self, std::weak_ptr<const void> owner,
                                              Clock& clock, Clock::Duration duration, std::stop_token stop,
                                              Task then, std::string what);

    const Actor& strand_;
    Owner owner_;
};

} // namespace obrisk
