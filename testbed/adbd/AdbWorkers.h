#pragma once

// The device's threads that outlive a call: the transports, their streams and the framework's peers.
// Each holds a ticket while it runs, and its socket is known here: at the end the sockets are shut
// down (their readers return, their streams end) and the device waits for every ticket before it
// tears down the state those threads use.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace obrisk::testbed {

class AdbWorkers {
public:
    class Ticket {
    public:
        explicit Ticket(AdbWorkers* owner) : owner_(owner) { }
        Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) { }
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (owner_) {
                owner_->leave();
            }
        }

    private:
        AdbWorkers* owner_;
    };

    Ticket enter();
    // A socket a worker reads, shut down by drain; forget it before closing it.
    void watch(int fd);
    void forget(int fd);
    // Shuts the watched sockets down and waits up to `limit` for every ticket; false when some
    // worker is still busy then.
    bool drain(std::chrono::milliseconds limit);

private:
    void leave();
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    bool draining_ = false;
    std::set<int> sockets_;
};

} // namespace obrisk::testbed
