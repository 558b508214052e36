#pragma once

// The app's side of the control core: the agent inventory, opening a device for an agent,
// shutting virtual devices down under a reservation until the inventory confirms it, erasing a
// simulator, and removing a device from the app's list (asking the person first for a phone).
// Each operation moves to the main executor, where the model lives, and every failure reaches the
// core as a control error with a sentence for the agent; only the device list, once the model has
// published its inventory, answers from the published inventory where it is asked.
//
//   auto host = std::make_shared<AppControlHost>(model, main.executor(), clock, personRequests);
//   auto core = ControlCore::create(pool.executor(), host, grants, clock, settings);
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentBoot.h"
#include "App/Control/AgentPairs.h"
#include "App/Control/AgentSessions.h"
#include "App/Control/PoolHost.h"
#include "App/Model/AgentModel.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <memory>
#include <stop_token>
#include <string_view>

namespace obrisk {

class AppPerformanceHost;
class PersonRequests;

class AppControlHost : public virtual ControlForgetHost,
                       public virtual ControlPoolHost,
                       public virtual ControlPairHost,
                       public virtual ControlPerformanceHost {
public:
    static constexpr std::string_view shutdownOwner = "Obrisk Devices (shutdown)";
    static constexpr std::string_view managedUnconfirmed =
        "The managed emulator started but its readiness could not be confirmed.";
    // A shutdown is confirmed by the inventory within this many polls, 0.5 s apart.
    static constexpr int shutdownPolls = 120;

    // `quitting` cancels device work that is still running when the app quits (its claims are
    // kept, as the work's end is not known).
    // `services` start emulators and create devices (default: the stand-ins of EmulatorServices.h).
    AppControlHost(AgentModel& model, Executor main, Clock& clock, std::shared_ptr<PersonRequests> person,
                   std::stop_token quitting = {}, AgentBoot::Services services = {});

    // Waits for the first inventory (FirstInventory.h) with the call's context, on the main executor;
    // after it, a model's published inventory answers without leaving the caller's executor.
    boost::asio::awaitable<std::vector<ControlDevice>> devices(CallContext context) override;
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice device) override;
    boost::asio::awaitable<void> boot(ControlDevice device) override;
    boost::asio::awaitable<ControlDevice>
    bootWithProfile(ControlDevice device, std::optional<ControlEmulatorProfile> profile) override;
    boost::asio::awaitable<ControlDevice> bootWithSnapshot(ControlDevice device,
                                                           std::string snapshot) override;
    // Starts an emulator the app manages (a lean or headless one) and confirms through its guest's
    // health report that it is ready.
    boost::asio::awaitable<ControlManagedEmulatorLaunch>
    bootManaged(ControlDevice device, std::optional<std::string> snapshot) override;
    boost::asio::awaitable<void> shutdown(ControlDevice device) override;
    // The same shutdown with the device reserved under `owner`, so that whoever meets the claim
    // learns what holds it.
    boost::asio::awaitable<void> shutdownAs(ControlDevice device, std::string owner);
    boost::asio::awaitable<void> erase(ControlDevice device) override;
    boost::asio::awaitable<void> forget(ControlDevice device) override;

    // The device pool's view and its creations and boots.
    boost::asio::awaitable<ControlPoolSnapshot> poolSnapshot(CallContext context) override;
    boost::asio::awaitable<ControlDevice> poolCreate(std::string platform, std::string profile) override;
    boost::asio::awaitable<ControlDevice> poolBoot(ControlDevice device) override;
    // Shuts down (when it runs at all) and deletes a device the pool made whose boot failed.
    using ControlPoolHost::poolSnapshot;

    // The pool's bookkeeping (its memory meter's critical flag is the plane's to set).
    PoolHostState& poolState() const noexcept { return *poolState_; }

    // Agents' pair calls go to `pairs` (the app's pair); refused once it is gone or before it is set.
    void setPairs(std::weak_ptr<AgentPairs> pairs) { pairs_ = std::move(pairs); }
    boost::asio::awaitable<std::vector<ControlDevice>> pairProposal(CallContext context) override;
    boost::asio::awaitable<ControlPairState> pairStart(std::vector<ControlDevice> consented) override;
    boost::asio::awaitable<std::optional<ControlPairState>> pairActive() override;
    boost::asio::awaitable<void> pairStop() override;

    // The performance tools go to `performance` (AppPerformanceHost.h); refused until it is set.
    void setPerformance(std::shared_ptr<AppPerformanceHost> performance) {
        performance_ = std::move(performance);
    }
    boost::asio::awaitable<JSONValue> performance(ControlDevice device, ControlPerformanceAction action,
                                                  std::optional<ControlPerformanceProfile> profile,
                                                  std::optional<std::string> expect,
                                                  std::vector<std::string> required, bool reconcile,
                                                  std::optional<ControlSimulatorSet> set,
                                                  CallContext context) override;
    boost::asio::awaitable<JSONValue> performanceFleet(CallContext context) override;
    boost::asio::awaitable<SetListing> performanceDevices(std::string path, CallContext context) override;
    boost::asio::awaitable<JSONValue> cloneRepair(ControlDevice source, ControlDevice clone,
                                                  ControlPerformanceAction action,
                                                  std::optional<std::string> expect,
                                                  std::optional<ControlSimulatorSet> set,
                                                  CallContext context) override;

    const std::shared_ptr<AgentSessions>& sessions() const noexcept { return sessions_; }

private:
    template <class T>
    boost::asio::awaitable<T> onMain(boost::asio::awaitable<T> operation);

    boost::asio::awaitable<std::vector<ControlDevice>> devicesOnMain(CallContext context);
    boost::asio::awaitable<std::shared_ptr<ControlLease>> openOnMain(ControlDevice device);
    boost::asio::awaitable<ControlDevice> bootOnMain(ControlDevice device,
                                                     std::optional<ControlEmulatorProfile> profile,
                                                     std::optional<std::string> snapshot);
    boost::asio::awaitable<ControlManagedEmulatorLaunch>
    bootManagedOnMain(ControlDevice device, std::optional<std::string> snapshot);
    boost::asio::awaitable<void> shutdownOnMain(ControlDevice device, std::string owner);
    boost::asio::awaitable<void> confirmShutdown(ControlDevice device, DeviceOwnership::Scope scope);
    boost::asio::awaitable<bool> isDown(std::string id);
    boost::asio::awaitable<void> eraseOnMain(ControlDevice device);
    boost::asio::awaitable<void> forgetOnMain(ControlDevice device);
    DeviceOwnership::Scope scope() const;

    AgentModel& model_;
    Executor main_;
    Clock& clock_;
    std::shared_ptr<PersonRequests> person_;
    std::stop_token quitting_;
    std::shared_ptr<AgentSessions> sessions_;
    std::shared_ptr<AgentBoot> boots_;
    std::shared_ptr<PoolHostState> poolState_;
    std::shared_ptr<PoolHost> pool_;
    std::shared_ptr<AppPerformanceHost> performance_;
    std::weak_ptr<AgentPairs> pairs_; // read and set on the main executor
};

} // namespace obrisk
