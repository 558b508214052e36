#pragma once

// A loop that blocks for its whole life (reading a pipe or a socket until it ends, waiting on a
// semaphore), run on a thread of the blocking pool and joined by its owner.
//
//   Worker reader("sim.log", [state] { state->readUntilEnd(); });
//   ...; ::shutdown(fd, SHUT_RD); reader.join();      // the loop ends, the owner waits for it
//
//   Worker watcher("sim.watch", [state](std::stop_token stop) { while (!stop.stop_requested()) ... });
//   watcher.requestStop();                            // the destructor asks and joins as well
//
// Destroyed, a worker still running is asked to stop and joined; from inside its own loop (its
// owner released there) it is let go instead, and ends on its own. Light header.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace obrisk {

class Worker {
public:
    Worker() = default;
    Worker(std::string name, std::function<void()> loop);
    Worker(std::string name, std::function<void(std::stop_token)> loop);
    ~Worker();
    Worker(Worker&& other) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // True while this worker has a loop to join (started, neither joined nor detached).
    bool joinable() const noexcept { return static_cast<bool>(state_); }
    // Waits for the loop to end; from inside the loop itself it lets it go instead.
    void join();
    // Lets the loop end on its own.
    void detach() noexcept { state_.reset(); }
    void requestStop();
    // True inside this worker's loop.
    bool isCurrent() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
