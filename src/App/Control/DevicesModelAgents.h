#pragma once

// The app model as the control host drives it: the inventory rows become the records
// agents see, the model's backends are handed out behind the host's backend interface (and taken
// back when a session is installed), and an agent's start is filed as the device's start under way,
// so the model's Disconnect All and quit cancel and wait for it like the person's own connect.
//
//   DevicesModelAgents agents(AgentParts::of(model));
//   ControlPlane plane(agents, settings, environment);
//   model.teardown().setControlCore(std::make_shared<CoreDisconnectAll>(plane.core()));
//
// Main executor only, like the model, but for the published inventory: every change of the rows, the
// live sessions, their links, the first load or the quit publishes it afresh, there and then.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentParts.h"
#include "App/Model/AgentModel.h"
#include "App/Model/SessionServices.h"
#include "Runtime/Observable.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ControlCore;
class DeviceBackend;
struct DeviceTarget;

class DevicesModelAgents final : public AgentModel {
public:
    explicit DevicesModelAgents(AgentParts parts);

    // The inventory record agents see for a row of the model.
    static ControlDevice controlDevice(const DeviceTarget& row);
    // The model's backend inside a backend this adapter handed out; none for any other backend.
    static std::shared_ptr<DeviceBackend> modelBackend(const std::shared_ptr<AgentBackend>& backend);

    bool isTerminating() const override;
    bool hasLoaded() const override;
    std::vector<AgentTarget> targets() const override;
    std::set<std::string> liveIDs() const override;
    std::map<std::string, AgentLink> links() const override;
    std::optional<AgentLiveSession> session(const std::string& id) const override;
    std::optional<AgentLiveSession> retainedTeardown(const std::string& id) const override;
    bool isShownInWindow(const std::string& id) const override;
    DeviceOwnership& ownership() const override;
    bool isConnecting(const std::string& id) const override;
    bool isFleetBusy(const std::string& id) const override;
    std::optional<std::string> androidIssue() const override;
    std::shared_ptr<const AgentInventory> publishedInventory() const override;

    boost::asio::awaitable<void> waitForStart(std::string id) override;
    boost::asio::awaitable<void> waitForTeardown(std::string id) override;
    boost::asio::awaitable<void>
    runStart(std::string id, std::function<boost::asio::awaitable<void>(std::stop_token)> start) override;

    boost::asio::awaitable<std::shared_ptr<AgentBackend>> makeBackend(AgentTarget target) override;
    void installSession(std::string id, AgentLiveSession session) override;
    void retainTeardown(std::string id, AgentLiveSession session) override;
    boost::asio::awaitable<void> disconnect(std::string id) override;
    void streamEnded(std::string id, std::string reason) override;
    void postLeaseNotice(std::string reason, std::string id) override;
    void releaseDeviceWindow(std::string id) override;
    void setNotice(std::optional<std::string> text) override;

    boost::asio::awaitable<void> refresh() override;
    boost::asio::awaitable<bool> refreshVirtualInventory(ControlDeviceKind kind) override;
    void hide(std::string id) override;

    std::string describe(const std::exception_ptr& error) const override;
    FailureKind failureKind(const std::exception_ptr& error) const override;
    std::exception_ptr unavailable(std::string message) const override;
    std::exception_ptr cleanupUnconfirmed(std::string message) const override;
    boost::asio::awaitable<std::string> runTool(std::string executable, std::vector<std::string> arguments,
                                                std::chrono::seconds timeout, std::stop_token stop) override;
    std::string xcrunPath() const override;
    std::string adbPath() const override;
    std::shared_ptr<EmulatorStarter> emulatorStarter() const override;

private:
    void publish();

    AgentParts parts_;
    // Expires with the adapter: the backends it hands out hold it weakly.
    std::shared_ptr<const bool> here_ = std::make_shared<const bool>(true);
    mutable std::mutex publishing_;
    std::shared_ptr<const AgentInventory> published_; // under publishing_
    std::vector<Subscription> changes_; // last, so they end before what they publish into
};

// The control core's part in the model's Disconnect All: the agents' leases end first, and the
// devices whose lease the core retains are spared.
class CoreDisconnectAll final : public DisconnectAllParticipant {
public:
    explicit CoreDisconnectAll(std::shared_ptr<ControlCore> core) : core_(std::move(core)) { }
    boost::asio::awaitable<std::optional<std::vector<std::string>>> beginDisconnectAll() override;
    boost::asio::awaitable<void> finishDisconnectAll() override;

private:
    std::shared_ptr<ControlCore> core_;
};

} // namespace obrisk
