#pragma once

// The app's side of the device pool: what the pool sees of the inventory (with the reservations
// and the host's memory), creating a pool device under a claim, and booting one for the pool. It
// also keeps the pool's bookkeeping: which devices the host booted, since when each running device
// has been idle, and the pool profile each created device was made for.
//
//   PoolHost pool(sessions, boots, clock, hostMemorySystem);
//   ControlPoolSnapshot seen = co_await pool.snapshot();
//
// Runs on the main executor, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentBoot.h"
#include "App/Performance/HostMemory.h"
#include "DeviceControl/Core/ControlPoolHost.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

// The pool's bookkeeping, kept for the life of the control plane.
struct PoolHostState {
    PoolHostState(Clock& clock, std::shared_ptr<AgentFleet> service, HostMemory::System system = {})
        : service(std::move(service)), memory(clock, std::move(system)) { }

    std::set<std::string> booted; // booted by the pool or an agent's boot
    std::map<std::string, Clock::TimePoint> idle; // since when a running device has been free
    std::map<std::string, std::string> profiles; // the pool profile each created device was made for
    std::shared_ptr<AgentFleet> service;
    HostMemory memory;
};

// A device-creating operation under a reservation of its future id: let go of on success, kept
// when the creation may still be running.
struct PoolMutation {
    static constexpr std::string_view owner = "Obrisk Devices (pool create)";

    template <class T>
    static boost::asio::awaitable<T> create(AgentModel& model, ControlPlatform platform, std::string id,
                                            std::function<boost::asio::awaitable<T>()> operation,
                                            std::stop_token stop = {});
    // Whether a failed creation keeps its claim.
    static bool keepsClaim(const AgentModel& model, const std::exception_ptr& failure, bool cancelled);
};

class PoolHost {
public:
    PoolHost(AgentSessions& sessions, AgentBoot& boots, PoolHostState& state, Clock& clock);

    // `inventory` waits for the model's first inventory (the host's device list).
    boost::asio::awaitable<ControlPoolSnapshot>
    snapshot(std::function<boost::asio::awaitable<void>()> inventory);
    boost::asio::awaitable<ControlDevice> create(std::string platform, std::string profile,
                                                 std::stop_token stop);
    boost::asio::awaitable<ControlDevice> boot(ControlDevice device, DeviceOwnership::Scope scope);

    // "Obrisk_Pool_" and a fresh UUID's 32 upper-case hexadecimal digits.
    static std::string newPoolName();

    PoolHostState& state() const noexcept { return state_; }

private:
    boost::asio::awaitable<std::string> profileOf(const AgentTarget& target);
    boost::asio::awaitable<std::string> createSimulator(std::string name);
    boost::asio::awaitable<std::string> createEmulator(std::string name, std::string profile);

    AgentSessions& sessions_;
    AgentModel& model_;
    AgentBoot& boots_;
    PoolHostState& state_;
    Clock& clock_;
};

template <class T>
boost::asio::awaitable<T> PoolMutation::create(AgentModel& model, ControlPlatform platform, std::string id,
                                               std::function<boost::asio::awaitable<T>()> operation,
                                               std::stop_token stop) {
    DeviceOwnership& store = model.ownership();
    DeviceReservation reservation =
        co_await store.claimAsync(DeviceOwnership::resource(platform, id), std::string(owner));
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        result.emplace(co_await operation());
    } catch (...) {
        failure = std::current_exception();
    }
    bool cancelled = stop.stop_requested();
    if (!failure && cancelled) {
        failure = std::make_exception_ptr(Cancelled());
    }
    if (!failure) {
        co_await store.releaseAsync(reservation);
        co_return std::move(*result);
    }
    if (!keepsClaim(model, failure, cancelled)) {
        try {
            co_await store.releaseAsync(reservation);
        } catch (...) { }
    }
    std::rethrow_exception(failure);
}

} // namespace obrisk
