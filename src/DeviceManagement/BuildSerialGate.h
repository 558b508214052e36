#pragma once

// The one process-wide gate that lets a single device build (or a developer-cache clear) run at
// a time, first come, first served.
//
//   BuildSerialGate::Hold hold = co_await BuildSerialGate::shared().hold(stop);
//   ... the guarded work; the gate is released when `hold` goes, on every path ...
//
// `hold` throws Cancelled, without holding the gate, when `stop` is requested before or while it
// waits, or by the time the gate is handed to it. A waiter whose coroutine is destroyed (its
// executor ended) leaves the queue, and one destroyed just after the gate was handed to it passes
// the gate on: no path leaves the gate held by nobody.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/BuildTypes.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

namespace obrisk {

class BuildSerialGate {
public:
    // Holds the gate until it goes (or release() is called); moving hands the holding on.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        bool holds() const noexcept { return gate_ != nullptr; }
        // Lets the gate go now; later calls do nothing.
        void release() noexcept;

    private:
        friend class BuildSerialGate;
        explicit Hold(BuildSerialGate* gate) noexcept : gate_(gate) { }
        BuildSerialGate* gate_ = nullptr;
    };

    // The one gate of the process, made on first use.
    static BuildSerialGate& shared();

    BuildSerialGate() = default;
    BuildSerialGate(const BuildSerialGate&) = delete;
    BuildSerialGate& operator=(const BuildSerialGate&) = delete;

    // Returns holding the gate. A free gate is taken without suspending.
    boost::asio::awaitable<Hold> hold(std::stop_token stop = {});

    bool occupied() const;
    std::size_t waiting() const;

private:
    struct Ticket;
    struct Waiter;
    class QueueGuard;

    boost::asio::awaitable<void> acquire(std::stop_token stop);
    void release() noexcept;
    void cancel(std::uint64_t id);
    // The waiter's coroutine ended without taking what it was handed (or left while queued).
    void abandon(const Ticket& ticket) noexcept;

    mutable std::mutex mutex_;
    bool occupied_ = false;
    std::uint64_t nextID_ = 1;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace obrisk
