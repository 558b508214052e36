#pragma once

// What the model does for agents: open a device (reusing a live session as a shared lease, or
// starting one under a reservation), let go of a session an agent's open started and confirm in
// the reservation store that it really went, run device work under a scoped claim, and shut down
// or erase a virtual device.
//
//   AgentSessions sessions(model);
//   AgentLease::Opened opened = co_await sessions.open(device);
//   co_await sessions.letGo(opened.deviceID, opened.reservation);   // the lease's release
//
// Runs on the main executor, like the model it works on. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/AgentModel.h"
#include "App/Shared/DeviceOwnership.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class AgentSessions {
public:
    static constexpr std::string_view agentOwner = "Obrisk Devices (agent)";
    static constexpr std::string_view unconfirmedTeardown = "The device's teardown couldn't be confirmed.";

    // What an open hands to the lease.
    struct Opened {
        std::shared_ptr<DeviceController> controller;
        std::string deviceID; // the row's id
        DeviceReservation reservation;
        bool shared = false; // the session was already live; releasing the lease leaves it
    };

    using Work = std::function<boost::asio::awaitable<void>(DeviceOwnership::Scope)>;

    // Sessions are stamped with the wall time of `clock`.
    explicit AgentSessions(AgentModel& model, Clock& clock = Clock::live()) : model_(model), clock_(clock) { }

    AgentModel& model() const noexcept { return model_; }

    boost::asio::awaitable<Opened> open(ControlDevice device);
    // Ends the session the lease started (unless the person shows the device) and confirms that
    // the reservation is gone; fails with the model's cleanupUnconfirmed otherwise.
    boost::asio::awaitable<void> letGo(std::string id, DeviceReservation reservation);
    // Runs `work` under a claim of the device in the model's store, owned by the agent label; a
    // cleanup the work could not confirm keeps the claim as a cancellation would.
    boost::asio::awaitable<void> whileClaimed(ControlPlatform platform, std::string identifier,
                                              DeviceOwnership::Scope scope, Work work,
                                              KeptClaims::Check settled = {});
    // Answers whether the inventory refresh after the shutdown published a fresh read.
    boost::asio::awaitable<bool> shutdown(ControlDevice device, DeviceOwnership::Scope scope);
    boost::asio::awaitable<void> erase(ControlDevice device, DeviceOwnership::Scope scope);

    // The inventory row with the device's id; notFound "<name> is no longer here.".
    AgentTarget target(const ControlDevice& device) const;
    // The row with the id, if the inventory has one.
    std::optional<AgentTarget> row(const std::string& id) const;
    // "<Kinds> have no agent control in this build." as unsupported.
    static ControlError noController(ControlDeviceKind kind);
    static ControlPlatform platformOf(ControlDeviceKind kind);
    static ManagedPlatform managedPlatformOf(const AgentTarget& target);

private:
    boost::asio::awaitable<void> start(AgentTarget target, std::stop_token stop);
    // A start that ended up cancelled: stop the backend and let go, or keep the session.
    boost::asio::awaitable<void> undoStart(const AgentTarget& target, std::shared_ptr<AgentBackend> backend,
                                           const DeviceReservation& reservation);
    AgentLiveSession liveSession(const AgentTarget& target, std::shared_ptr<AgentBackend> backend,
                                 const DeviceReservation& reservation) const;

    AgentModel& model_;
    Clock& clock_;
};

} // namespace obrisk
