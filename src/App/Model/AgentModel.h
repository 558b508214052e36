#pragma once

// The part of the app's central model that the control host works on: the inventory rows agents
// see, the live sessions, the starts and teardowns under way, and the few model actions an agent's
// open, release, shutdown, erase and removal need. The app adapts its central model to this
// interface; tests put a small fake in its place.
//
// Everything runs on the main executor: every member is called there, every awaitable resumes
// there, and the state may change at each suspension, so callers read it again after each wait.
// The one exception is the published inventory, which any thread reads.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Shared/DeviceReservation.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceManagement/ManagedPlatform.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class DeviceController;
class DeviceOwnership;
class EmulatorStarter;

// One inventory row as agents see it, with the identifier the device tools take.
struct AgentTarget {
    ControlDevice record{}; // the row's inventory record (its unsupported reason filled in)
    std::string deviceID{}; // UDID, debug-bridge serial, or a stopped emulator's AVD name
    bool operator==(const AgentTarget&) const = default;
};

// The live link of a device as the host drives it.
class AgentBackend {
public:
    virtual ~AgentBackend() = default;
    // Called on the main executor when the stream ends without having been asked to stop.
    virtual void setEndHandler(std::function<void(const std::string& reason)> handler) = 0;
    virtual boost::asio::awaitable<void> start() = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
    // None for a view-only link.
    virtual std::shared_ptr<DeviceController> controller() const = 0;
};

struct AgentLiveSession {
    std::shared_ptr<AgentBackend> backend;
    std::chrono::system_clock::time_point started{};
    DeviceReservation lease{};
    ManagedPlatform platform = ManagedPlatform::android("");
};

// The live link facts of a device.
struct AgentLink {
    std::optional<std::string> link{};
    std::optional<std::int64_t> bitrate{}; // bits per second
};

// What the agents' device list is made of, as the model published it. A published one is never
// changed: a call on another thread keeps reading it while the main executor publishes the next.
struct AgentInventory {
    bool ready = false; // the first inventory has loaded, or rows are there already
    bool terminating = false; // the app is quitting
    std::vector<AgentTarget> targets{};
    std::set<std::string> live{};
    std::map<std::string, AgentLink> links{};
};

class AgentModel {
public:
    // How a backend's failure reads to the host.
    enum class FailureKind { unavailable, cleanupUnconfirmed, other };

    virtual ~AgentModel() = default;

    // --- State ------------------------------------------------------------------------------
    virtual bool isTerminating() const = 0;
    virtual bool hasLoaded() const = 0;
    virtual std::vector<AgentTarget> targets() const = 0;
    virtual std::set<std::string> liveIDs() const = 0;
    virtual std::map<std::string, AgentLink> links() const = 0;
    virtual std::optional<AgentLiveSession> session(const std::string& id) const = 0;
    virtual std::optional<AgentLiveSession> retainedTeardown(const std::string& id) const = 0;
    // The device is selected, among the recently shown ones, or in a window of its own.
    virtual bool isShownInWindow(const std::string& id) const = 0;
    // The model's reservation store.
    virtual DeviceOwnership& ownership() const = 0;
    // A start is under way for the device (an agent's or the person's).
    virtual bool isConnecting(const std::string& id) const = 0;
    // A fleet operation (creating, deleting or tuning) runs on the device.
    virtual bool isFleetBusy(const std::string& id) const = 0;
    // What keeps the Android inventory from being read, if anything.
    virtual std::optional<std::string> androidIssue() const = 0;
    // The inventory as last published, read on any thread: the main executor publishes it afresh
    // with every change of what it holds, before the change's setter returns, so it never lags
    // behind what the main executor sees. None from a model that publishes none: the host then
    // reads the model on the main executor.
    virtual std::shared_ptr<const AgentInventory> publishedInventory() const { return nullptr; }

    // --- Starts and teardowns under way ---------------------------------------------------------
    // Return at once when none runs for the device.
    virtual boost::asio::awaitable<void> waitForStart(std::string id) = 0;
    virtual boost::asio::awaitable<void> waitForTeardown(std::string id) = 0;
    // Runs `start` as the device's start under way: not cancelled with the awaiting call, but
    // cancelled (through its stop token) and waited for by the model's Disconnect All and quit.
    // Returns once it ended; rethrows its failure.
    virtual boost::asio::awaitable<void>
    runStart(std::string id, std::function<boost::asio::awaitable<void>(std::stop_token)> start) = 0;

    // --- Sessions -------------------------------------------------------------------------------
    // An unstarted backend of the target's kind; unavailable with the target's reason when the
    // target cannot be controlled.
    virtual boost::asio::awaitable<std::shared_ptr<AgentBackend>> makeBackend(AgentTarget target) = 0;
    // Makes the session live: the sessions entry, the live ids, the lease notice cleared, and the
    // picture shown when the device is the selected one.
    virtual void installSession(std::string id, AgentLiveSession session) = 0;
    // Keeps a session whose teardown could not be confirmed, for Disconnect All to retry.
    virtual void retainTeardown(std::string id, AgentLiveSession session) = 0;
    // Ends the device's session (or retries its retained teardown) and waits; never fails.
    virtual boost::asio::awaitable<void> disconnect(std::string id) = 0;
    virtual void streamEnded(std::string id, std::string reason) = 0;
    virtual void postLeaseNotice(std::string reason, std::string id) = 0;
    virtual void releaseDeviceWindow(std::string id) = 0;
    virtual void setNotice(std::optional<std::string> text) = 0;

    // --- Inventory ------------------------------------------------------------------------------
    // Reads and publishes the whole inventory.
    virtual boost::asio::awaitable<void> refresh() = 0;
    // Reads and publishes one virtual kind; true when a fresh inventory was published.
    virtual boost::asio::awaitable<bool> refreshVirtualInventory(ControlDeviceKind kind) = 0;
    // Hides the row in the app's device list; busy "Disconnect the device before removing it from
    // the list." while it is live.
    virtual void hide(std::string id) = 0;

    // --- Failures and tools -----------------------------------------------------------------------
    // The person-facing text of any failure (a reservation conflict in the model's wording).
    virtual std::string describe(const std::exception_ptr& error) const = 0;
    virtual FailureKind failureKind(const std::exception_ptr& error) const = 0;
    // The failures the host raises in the model's own terms.
    virtual std::exception_ptr unavailable(std::string message) const = 0;
    virtual std::exception_ptr cleanupUnconfirmed(std::string message) const = 0;
    // Runs a device tool with a time-out and answers its standard output; fails with the tool's
    // failure (the model's runner) or Cancelled.
    virtual boost::asio::awaitable<std::string> runTool(std::string executable,
                                                        std::vector<std::string> arguments,
                                                        std::chrono::seconds timeout,
                                                        std::stop_token stop) = 0;
    // The simulator control tool and the debug bridge.
    virtual std::string xcrunPath() const = 0;
    virtual std::string adbPath() const = 0;
    // The app's one emulator starter; none where emulators cannot be started.
    virtual std::shared_ptr<EmulatorStarter> emulatorStarter() const = 0;
};

} // namespace obrisk
