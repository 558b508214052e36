#pragma once

// The single object behind the control socket. It hands out client ids, takes every call of every
// client, answers its own methods (handshake, inventory, selection, leases, linger, lifecycle,
// batches, forget) and routes every other tool to the session of the device the caller holds.
//
// An actor: its state is touched only on its strand, one operation at a time, and other calls run
// while one waits for the person, the host or a session. The holder states `opening` and `closing`
// keep other calls off a device during such waits.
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
#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlLeaseActivity.h"
#include "DeviceControl/Core/ControlLinger.h"
#include "DeviceControl/Core/ControlPairs.h"
#include "DeviceControl/Core/ControlPoolAdmission.h"
#include "DeviceControl/Core/ControlPoolHost.h"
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
#include "Runtime/OneShot.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

class ControlArgs;
class ControlGrants;
class ControlHost;
class ControlLease;
class ControlMeter;

// The name an agent gives itself in hello, as shown to the person: control characters (and the
// bidirectional overrides that reorder text) removed, at most 80 characters kept.
std::string controlClientName(std::string_view given);

// A name the agent gave itself as the person reads it beside its process: in double quotes, with
// quotes and backslashes inside escaped.
std::string quotedClientName(std::string_view name);

// The text a kept lease reports for a failed teardown step: a control error's message, else the
// error's description.
std::string controlFailureDetail(const std::exception_ptr& error);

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
    struct Opening {
        ControlClientID client = 0;
    };
    struct Held {
        ControlClientID client = 0;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
        std::string leaseID;
    };
    struct Closing {
        ControlClientID client = 0; // 0 while a linger is being ended
    };
    struct Lingering {
        std::string owner;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
        std::uint64_t token = 0;
    };
    struct Retained {
        std::string message;
    };
    using Holder = std::variant<Opening, Held, Closing, Lingering, Retained>;
    enum class HolderCase { opening, held, closing, lingering, retained };
    // The client opening, holding or closing the device; none for a lingering or retained one.
    static std::optional<ControlClientID> activeClient(const Holder& holder);

    struct RetainedCleanup {
        ControlClientID client = 0;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
    };

    using RetainedObserver = std::function<void(const std::string& device, const std::string& message)>;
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

    struct Client {
        std::string name = "An agent";
        std::optional<ControlPeer> peer;
        bool named = false; // the name came from the agent's hello
    };

    // Routing (ControlCore.cpp).
    boost::asio::awaitable<ControlReply> handleOnStrand(ControlClientID client, std::string method,
                                                        std::optional<JSONValue> params, ControlMeter& meter,
                                                        CallContext context);
    boost::asio::awaitable<ControlReply> route(ControlClientID client, std::string method,
                                               std::optional<JSONValue> params, ControlMeter& meter,
                                               CallContext context);
    std::shared_ptr<ControlSessionInterface> session(ControlClientID client, const std::string& device) const;
    boost::asio::awaitable<ControlDevice> lookup(std::string device);
    // An agent's build and run of a project outside the person's build folders needs the person.
    boost::asio::awaitable<void> checkProject(ControlClientID client, const std::string& device,
                                              const ControlArgs& args, CallContext context);
    std::string labelOf(ControlClientID client) const;
    void setHolder(const std::string& device, Holder holder);
    void removeHolder(const std::string& device);
    void holdersChanged();
    boost::asio::awaitable<void> waitForHolderChange();
    boost::asio::awaitable<void> waitForTransitions();
    boost::asio::awaitable<ControlReply> selectDevice(ControlClientID client, const ControlArgs& args);
    boost::asio::awaitable<ControlReply> deviceInfo(ControlClientID client, const ControlArgs& args,
                                                    ControlMeter& meter, CallContext context);

    // Hello and replace (ControlCoreBuild.cpp).
    void storeHelloName(ControlClientID client, const ControlArgs& args);
    ControlReply helloReply() const;
    ControlReply replaceReply(ControlClientID client) const;

    // Leases (ControlCoreLease.cpp).
    boost::asio::awaitable<JSONValue> open(ControlClientID client, std::string device, bool poolAdmitted,
                                           std::optional<std::string> owner, CallContext context);
    boost::asio::awaitable<JSONValue> close(ControlClientID client, std::string device, bool linger);
    // Keeps the lease after a failed teardown and fails with the message.
    [[noreturn]] void retain(const std::string& device, ControlClientID client,
                             std::shared_ptr<ControlSessionInterface> session,
                             std::shared_ptr<ControlLease> lease, const std::string& detail);
    void finishPoolAdmission();

    // Linger (ControlCoreLinger.cpp).
    bool canLinger(const ControlSessionInterface& session) const;
    void startLinger(const std::string& device, std::string owner,
                     std::shared_ptr<ControlSessionInterface> session, std::shared_ptr<ControlLease> lease);
    boost::asio::awaitable<std::optional<JSONValue>> resumeLinger(ControlClientID client, std::string device,
                                                                  std::optional<std::string> owner);
    boost::asio::awaitable<void> endLinger(std::string device);
    boost::asio::awaitable<void> lingerExpired(std::string device, std::uint64_t token);
    static boost::asio::awaitable<void> lingerTimer(std::weak_ptr<ControlCore> core, Clock& clock,
                                                    Clock::Duration duration, std::string device,
                                                    std::uint64_t token, std::stop_token stop);
    boost::asio::awaitable<void> releaseLingeringOnStrand();

    // Lease activity (ControlCoreActivity.cpp).
    void publishLeaseActivity();
    std::optional<std::string> activeLease(ControlClientID client, const std::string& device) const;
    boost::asio::awaitable<bool> takeControlBackOnStrand(std::string device, std::string leaseID);

    // Inventory and capabilities (ControlCoreInventory.cpp).
    boost::asio::awaitable<JSONValue> list(ControlClientID client);
    boost::asio::awaitable<JSONValue> capabilities(ControlClientID client, const ControlArgs& args);

    // Boot, shutdown and erase (ControlCoreLifecycle.cpp).
    boost::asio::awaitable<ControlReply> lifecycle(ControlClientID client, std::string method,
                                                   ControlArgs args, CallContext context);

    // Batches (ControlCoreBatch.cpp).
    boost::asio::awaitable<ControlReply> batch(ControlClientID client, const ControlArgs& args,
                                               ControlMeter& meter, CallContext context);

    // Forget (ControlCoreForget.cpp).
    boost::asio::awaitable<JSONValue> forgetDevice(ControlClientID client, const ControlArgs& args);
    void forgetSelection(const std::string& device);

    // Disconnect All (ControlCoreDisconnectAll.cpp).
    boost::asio::awaitable<std::optional<std::vector<std::string>>> beginDisconnectAllOnStrand();

    // Performance tools (ControlCorePerformance.cpp).
    boost::asio::awaitable<ControlReply> performance(ControlClientID client, const ControlArgs& args,
                                                     CallContext context);
    boost::asio::awaitable<ControlReply>
    performanceClone(ControlClientID client, ControlPerformanceHost& host, ControlDevice source,
                     ControlDevice clone, ControlPerformanceAction action, std::optional<std::string> expect,
                     std::optional<ControlSimulatorSet> scope, CallContext context);
    boost::asio::awaitable<ControlReply> performanceFleet(const ControlArgs& args);

    // Pooled leases (ControlCorePool.cpp).
    struct PoolAttempt {
        std::optional<DevicePoolDecision> lastDecision; // the last one logged
        std::optional<ControlDevice> needsGrant; // asked for outside the admission slot
        std::set<std::string, std::less<>> granted; // by the person during this lease
    };
    boost::asio::awaitable<JSONValue> leaseFromPool(ControlClientID client, const ControlArgs& args,
                                                    CallContext context);
    boost::asio::awaitable<JSONValue> leaseWhenFirst(ControlClientID client, DevicePoolRequest request,
                                                     ControlPoolHost& pool, CallContext context);
    // One decision while the request is first and holds the slot; none: wait (or ask the person).
    boost::asio::awaitable<std::optional<JSONValue>> poolAttempt(ControlClientID client,
                                                                 const DevicePoolRequest& request,
                                                                 ControlPoolHost& pool, PoolAttempt& attempt,
                                                                 CallContext context);
    // The host's snapshot with the core's holds as leases and the idle bookkeeping applied.
    boost::asio::awaitable<ControlPoolSnapshot> poolInventory(ControlPoolHost& pool,
                                                              std::optional<ControlDevice> device);
    bool ownsDevice(ControlClientID client) const;
    std::chrono::nanoseconds poolNow() const;
    static void logPool(const std::string& message);
    static std::string poolReasonText(DevicePoolReason reason);

    // Boot admission and maintenance (ControlCorePoolBoot.cpp).
    boost::asio::awaitable<void> poolCheckBoot(ControlDevice device, ControlPoolHost& pool,
                                               std::string ignoringOwner, std::optional<std::string> profile);
    boost::asio::awaitable<JSONValue> poolBootAndOpen(ControlClientID client, ControlDevice device,
                                                      ControlPoolHost& pool, bool created,
                                                      CallContext context);
    boost::asio::awaitable<JSONValue> poolTick();
    boost::asio::awaitable<void> poolShutdownIdle(ControlPoolHost& pool, JSONArray& shutdown,
                                                  JSONArray& errors);

    // Pairs (ControlCorePair.cpp).
    boost::asio::awaitable<JSONValue> pairStart(ControlClientID client, CallContext context);
    boost::asio::awaitable<JSONValue> pairStop(ControlClientID client, CallContext context);
    boost::asio::awaitable<ControlReply> pairCall(ControlClientID client, const ControlArgs& args,
                                                  ControlMeter& meter, CallContext context);
    boost::asio::awaitable<ControlPairTargets> pairTargets(ControlClientID client, CallContext context);
    // Opens a pair member for the client as the pool does; its reply object ("deviceId", "name",
    // "profile", "note", "open" and, when the open failed, "error").
    boost::asio::awaitable<JSONValue> openPairMember(ControlClientID client, const ControlPairMember& member,
                                                     bool& opened, CallContext context);
    bool isHeld(const std::string& device, ControlClientID client) const;

    std::shared_ptr<ControlHost> host_;
    std::shared_ptr<ControlGrants> grants_;
    Clock& clock_;
    Clock::Duration drainPatience_;
    ControlSessionFactory sessions_;

    std::map<std::string, Holder, std::less<>> holders_;
    std::vector<OneShot<>> holderChanges_;
    std::map<std::string, RetainedCleanup, std::less<>> retainedCleanup_;
    bool disconnectingAll_ = false;
    std::int64_t transitions_ = 0;
    std::vector<OneShot<>> transitionChanges_;
    std::optional<ControlLeaseActivityStream> leaseActivityUpdates_;
    std::set<std::string, std::less<>> devicesRequiringFreshGrant_;
    std::map<ControlClientID, Client> clients_;
    std::map<ControlClientID, std::string> selectedDevices_;
    ControlClientID nextClient_ = 1;
    ControlPairs pairs_;
    ControlPoolAdmission pool_;
    ControlLinger linger_;
    ControlCallObserver onCall_;
    RetainedObserver onRetained_;
    ControlBuildPolicy buildPolicy_;
    std::function<bool(const std::string&)> projectFolderAdded_;
};

} // namespace obrisk
