#pragma once

// The single object behind the control socket. It hands out client ids, takes every call of every
// client, answers its own methods (handshake, inventory, selection, leases, linger, lifecycle,
// batches, forget) and routes every other tool to the session of the device the caller holds.
//
// An actor: its state is touched only on its strand, one operation at a time, and other calls run
// while one waits for the person, the host or a session. The holder states `opening` and `closing`
// keep other calls off a device during such waits. The core keeps the routing and hands each
// concern to a collaborator it owns, all on the same strand: the clients, the holders, the
// transitions under way, the device pool, leases (with linger and Disconnect All), pooled leases,
// pairs, lifecycle calls and the performance tools.
//
//   auto core = ControlCore::create(executor, host, grants, Clock::live(), {
//       .drainPatience = 30s, .linger = 30s, .buildPolicy = {ControlBuild::own(), {}},
//       .sessions = makeSession});
//   auto client = co_await core->addClient(ControlPeer::of(socket));
//   ControlReply reply = co_await core->handle(client, "device_open", params, meter, context);
//
// Heavy: pulls Boost.Asio's strand (Runtime/Actor.h); include it where the core is built or
// driven, not in widely included headers.

#include "DeviceControl/Core/ControlBuildPolicy.h"
#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlFailureDetail.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLeaseActivity.h"
#include "DeviceControl/Core/ControlLeases.h"
#include "DeviceControl/Core/ControlLifecycle.h"
#include "DeviceControl/Core/ControlLinger.h"
#include "DeviceControl/Core/ControlPairCalls.h"
#include "DeviceControl/Core/ControlPerformanceCalls.h"
#include "DeviceControl/Core/ControlPool.h"
#include "DeviceControl/Core/ControlPoolLeases.h"
#include "DeviceControl/Core/ControlReplySizes.h"
#include "DeviceControl/Core/ControlTasks.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlCallEvent.h"
#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlPeer.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Session/ControlSessionInterface.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ControlArgs;
class ControlGrants;
class ControlHost;
class ControlMeter;

struct ControlCoreSettings {
    Clock::Duration drainPatience{};
    DevicePoolPolicy poolPolicy{};
    Clock::Duration linger{};
    ControlBuildPolicy buildPolicy{};
    ControlSessionFactory sessions{};
    // Whether a project folder lies in a folder the person added for builds; called on the core's
    // strand. Without it every project an agent names is asked about.
    std::function<bool(const std::string& project)> projectFolderAdded{};
};

class ControlCore : public Actor,
                    public ControlCoreInterface,
                    public std::enable_shared_from_this<ControlCore> {
public:
    using Opening = ControlHolders::Opening;
    using Held = ControlHolders::Held;
    using Closing = ControlHolders::Closing;
    using Lingering = ControlHolders::Lingering;
    using Retained = ControlHolders::Retained;
    using Holder = ControlHolders::Holder;
    using HolderCase = ControlHolders::Case;

    using RetainedObserver = ControlLeases::RetainedObserver;
    using ResumeProbe = ControlLinger::ResumeProbe;

    static std::shared_ptr<ControlCore> create(const Executor& executor, std::shared_ptr<ControlHost> host,
                                               std::shared_ptr<ControlGrants> grants, Clock& clock,
                                               ControlCoreSettings settings);
    ~ControlCore() override;

    const std::shared_ptr<ControlGrants>& grants() const noexcept { return grants_; }

    // Clients. Ids run from 1 and are never reused; a client's label is "An agent" until its hello.
    boost::asio::awaitable<ControlClientID> addClient() override { return addClient(std::nullopt); }
    boost::asio::awaitable<ControlClientID> addClient(std::optional<ControlPeer> peer) override;
    // The client's connection closed and its calls ended: closes what it holds, without linger.
    boost::asio::awaitable<void> removeClient(ControlClientID client) override;
    boost::asio::awaitable<bool> hasClients();
    boost::asio::awaitable<std::vector<std::string>> heldDeviceIDs();
    // The label shown to the person: the name from hello (or "An agent") and the peer process.
    boost::asio::awaitable<std::string> clientLabel(ControlClientID client);

    // One call of a client: reported to the call observer, routed, answered or failed.
    boost::asio::awaitable<ControlReply> handle(ControlClientID client, std::string method,
                                                std::optional<JSONValue> params, ControlMeter& meter,
                                                CallContext context = {}) override;
    // The pictures a call will answer with, as the calls of that kind answered before (any thread).
    std::size_t foreseenReplyBytes(ControlClientID client, std::string_view method,
                                   const std::optional<JSONValue>& params) const override {
        return replySizes_.foresee(client, method, params ? &*params : nullptr);
    }

    boost::asio::awaitable<void> setCallObserver(ControlCallObserver observer);
    boost::asio::awaitable<void> setRetainedObserver(RetainedObserver observer);
    boost::asio::awaitable<void> setBuildPolicy(ControlBuildPolicy policy);
    // Closes after the change use the new duration; running linger timers keep theirs.
    boost::asio::awaitable<void> setLinger(Clock::Duration linger);
    // Awaited in the middle of every resume from linger (a hook for tests).
    boost::asio::awaitable<void> setLingerResumeProbe(ResumeProbe probe);
    // Queues a pool request as a waiting lease does, without a call behind it (a hook for tests of
    // what other calls do while an agent waits).
    boost::asio::awaitable<void> queuePoolRequest(DevicePoolRequest request);

    // The holder state of a device, if any.
    boost::asio::awaitable<std::optional<HolderCase>> holderCase(std::string device);

    // Lease activity: a new observation ends the previous one and starts with the current list.
    boost::asio::awaitable<ControlLeaseActivityStream> observeLeaseActivity();
    boost::asio::awaitable<std::optional<std::string>> activeLeaseID(ControlClientID client,
                                                                     std::string device);
    // The person takes a device back from the lease with that id; false when it is not that lease.
    boost::asio::awaitable<bool> takeControlBack(std::string device, std::string leaseID);

    // One maintenance pass over the device pool (the app runs it on a timer and under memory
    // pressure): {"shutdown": [ids], "errors": [{"deviceId", "error"}]}, or {"shutdown": [],
    // "queued": true} when an admission held the slot and the pass runs once it is given back.
    boost::asio::awaitable<JSONValue> poolMaintenance();
    // Whether pool-booted devices still wait for an idle shutdown.
    boost::asio::awaitable<bool> hasPoolCleanupWork();
    // Whether a maintenance pass or a pool boot holds the pool's admission slot now.
    boost::asio::awaitable<bool> isPoolAdmitting();
    // The memory, the policy, the queued requests and every device as the pool sees them.
    boost::asio::awaitable<JSONValue> poolState();
    // Later decisions, checks and passes use this reserve and idle time.
    boost::asio::awaitable<void> configurePool(std::uint64_t reserveBytes,
                                               std::optional<Clock::Duration> idleTimeout);

    // Ends every lingering lease now (the app quits).
    boost::asio::awaitable<void> releaseLingering();

    // Disconnect All: nothing when one is already running, else the ids of the devices whose
    // lease is still kept, in text order.
    boost::asio::awaitable<std::optional<std::vector<std::string>>> beginDisconnectAll();
    boost::asio::awaitable<void> finishDisconnectAll();

    // Tests hold the core in a shared_ptr from create(); the constructor is public for make_shared.
    struct Token { };
    ControlCore(Token, const Executor& executor, std::shared_ptr<ControlHost> host,
                std::shared_ptr<ControlGrants> grants, Clock& clock, ControlCoreSettings settings);

private:
    // Tests reach the holders and the collaborators through it (ControlCoreFixture.h).
    friend struct ControlCoreTestAccess;

    // Routing (ControlCore.cpp).
    boost::asio::awaitable<ControlReply> handleOnStrand(ControlClientID client, std::string method,
                                                        std::optional<JSONValue> params, ControlMeter& meter,
                                                        CallContext context);
    boost::asio::awaitable<ControlReply> route(ControlClientID client, std::string method,
                                               std::optional<JSONValue> params, ControlMeter& meter,
                                               CallContext context);
    // An agent's build and run of a project outside the person's build folders needs the person.
    boost::asio::awaitable<void> checkProject(ControlClientID client, const std::string& device,
                                              const ControlArgs& args, CallContext context);
    boost::asio::awaitable<ControlReply> selectDevice(ControlClientID client, const ControlArgs& args,
                                                      CallContext context);
    boost::asio::awaitable<ControlReply> deviceInfo(ControlClientID client, const ControlArgs& args,
                                                    ControlMeter& meter, CallContext context);

    // Hello and replace (ControlCoreBuild.cpp).
    ControlReply helloReply() const;
    ControlReply replaceReply(ControlClientID client) const;

    // Inventory and capabilities (ControlCoreInventory.cpp).
    boost::asio::awaitable<JSONValue> list(ControlClientID client, CallContext context);
    boost::asio::awaitable<JSONValue> capabilities(ControlClientID client, const ControlArgs& args,
                                                   CallContext context);

    // Batches (ControlCoreBatch.cpp).
    boost::asio::awaitable<ControlReply> batch(ControlClientID client, const ControlArgs& args,
                                               ControlMeter& meter, CallContext context);

    std::shared_ptr<ControlHost> host_;
    std::shared_ptr<ControlGrants> grants_;
    Clock& clock_;
    ControlCallObserver onCall_;
    ControlBuildPolicy buildPolicy_;
    std::function<bool(const std::string&)> projectFolderAdded_;

    // The collaborators, each handed the ones it uses; declared in the order they depend on each other.
    ControlTasks tasks_;
    ControlClients clients_;
    ControlHolders holders_;
    ControlTransitions transitions_;
    ControlPool pool_;
    ControlLeases leases_;
    ControlPoolLeases poolLeases_;
    ControlPairCalls pairs_;
    ControlLifecycle lifecycle_;
    ControlPerformanceCalls performance_;
    // What picture calls answered with, read by the connections' reading threads.
    ControlReplySizes replySizes_;
};

} // namespace obrisk
