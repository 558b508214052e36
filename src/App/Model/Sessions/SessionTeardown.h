#pragma once

// Ending live sessions: one device's disconnect and teardown (its recording stopped, its test
// conditions put back, the tools' work on it finished, the backend stopped and the reservation
// released), the warm sessions beyond the limit, the person's Disconnect All and the quit pass. A
// clean-up that is not confirmed never releases the device's reservation: the session is kept as a
// retained teardown, which a later disconnect (or Disconnect All) tries again; the quit pass leaves
// it, and its reservation, as it is.
//
//   co_await model.teardown().disconnect("sim:1");
//   co_await model.teardown().disconnectAll();   // the last step of quitting
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ModelField.h"
#include "App/Model/SessionServices.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "Runtime/MainTask.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class BackgroundWork;
class Clock;
class ConnectionLog;
class DeviceWindowsModel;
class FleetActivity;
class InventoryModel;
class MainExecutor;
class SessionsModel;

class AgentConsentPrompts;
class AppsTool;
class BuildTool;
class ConditionsUse;
class DeviceController;
class DeviceOwnership;
class ShownStage;
class NetworkUse;

class SessionTeardown {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        InventoryModel& inventory;
        SessionsModel& sessions;
        MainExecutor& main;
        FleetActivity& fleet;
        DeviceWindowsModel& windows;
        ConnectionLog& connectionLog;
        DeviceOwnership& sessionOwnership;
    };

    template <class T>
    using Field = ModelField<T, SessionTeardown>;
    using LiveSession = SessionsModel::LiveSession;

    // The tools whose work on a device a teardown waits for or puts back, the consent prompts the
    // quit answers, and the store a cold start's kept claims live in.
    struct Services {
        std::shared_ptr<AppsTool> apps;
        std::shared_ptr<BuildTool> builds;
        std::shared_ptr<NetworkUse> network;
        std::shared_ptr<ConditionsUse> conditions;
        std::shared_ptr<AgentConsentPrompts> agents;
        DeviceOwnership* sharedOwnership = nullptr;
    };

    // What a teardown asks of the parts stacked on it. The coordinator wires each once, after every
    // part is made.
    struct Links {
        // Ends the recording of the device going, before anything else lets go of it.
        std::function<boost::asio::awaitable<void>(std::string id,
                                                   std::shared_ptr<DeviceController> controller)>
            stopRecording;
        // The device's take-back of its input under way, which its teardown waits for; empty
        // without one.
        std::function<MainTask(const std::string& id)> takeBackTask;
        // Forgets every reconnect (Disconnect All and quitting).
        std::function<void()> clearReconnects;
        // Cancels the timers of the reconnect schedule (quitting).
        std::function<void()> cancelReconnectTimers;
    };

    SessionTeardown(Uses uses, ShownStage& stage, Services services);
    void link(Links links) { links_ = std::move(links); }

    Field<bool> isTerminating{false};
    Field<bool> isDisconnectingAll{false};
    // Devices whose agent lease the control core retained through a Disconnect All.
    Field<std::set<std::string>> retainedAgentDevices;
    // True while the app quits or a person's Disconnect All runs.
    bool isEndingAll() const { return isTerminating.get() || isDisconnectingAll.get(); }
    // The control core takes part in Disconnect All while the control plane runs (none: it has
    // stopped).
    void setControlCore(std::shared_ptr<DisconnectAllParticipant> core) { controlCore_ = std::move(core); }

    // Ends the device's session (or retries its retained teardown) and waits for the teardown.
    boost::asio::awaitable<void> disconnect(std::string id);
    // Starts the session's teardown (taken out of the sessions already), or gives the running one.
    MainTask tearDown(LiveSession session, const std::string& id);
    MainTask teardownTask(const std::string& id) const;
    // Sessions whose clean-up could not be confirmed, by device id.
    const std::map<std::string, LiveSession>& retained() const noexcept { return retainedTeardowns_; }
    bool isRetained(const std::string& id) const { return retainedTeardowns_.contains(id); }
    void retainTeardown(const std::string& id, LiveSession session);
    bool isBusy() const;

    // Disconnects the least recently shown warm sessions beyond the limit (fewer while devices are
    // popped out); the shown device stays.
    boost::asio::awaitable<void> trimWarmSessions();
    void startTrim();

    // The person's Disconnect All: spares devices whose agent lease the control core retains.
    boost::asio::awaitable<void> disconnectAllForUser();
    // Returns once no person's Disconnect All runs.
    boost::asio::awaitable<void> waitForDisconnectAll();
    // The last step of quitting.
    boost::asio::awaitable<void> disconnectAll();
    // Settled when quitting begins: the tools' waits are cut to the quit's grace.
    const OneShot<>& quitting() const noexcept { return quitting_; }

private:
    boost::asio::awaitable<void> tearDownBody(LiveSession session, std::string id);
    // Sets `drained` to the core whose drain this pass began.
    boost::asio::awaitable<void> disconnectAllForUserBody(std::shared_ptr<DisconnectAllParticipant>& drained);
    void finishDisconnectAll();
    boost::asio::awaitable<void> releaseSettledClaims();
    // Cancels the connects under way and waits for them to end.
    boost::asio::awaitable<void> cancelConnects();
    // Disconnects every session, then each retained teardown of `retry`, but the spared devices; waits
    // for every teardown and lets go of settled kept claims.
    boost::asio::awaitable<void> disconnectEach(std::set<std::string> spared, std::vector<std::string> retry);

    Uses uses_;
    ShownStage& stage_;
    Services services_;
    Links links_;
    std::shared_ptr<DisconnectAllParticipant> controlCore_;
    std::map<std::string, MainTask> teardowns_;
    std::map<std::string, LiveSession> retainedTeardowns_;
    std::vector<OneShot<>> disconnectAllWaiters_;
    OneShot<> quitting_;
    // Asked to stop when quitting begins: an Android device's teardown then ends its UI helper after
    // a short wait, rather than waiting out one that stopped answering (followQuit).
    std::stop_source quitStop_;
};

} // namespace obrisk
