#pragma once

// A small central model for the host's tests: rows, live sessions, starts and teardowns under way
// as in the app, backends whose start and stop a test scripts (and may hold until it lets them
// go), device tools that record their command lines, and a real reservation store in a private folder.

#include "App/Model/AgentModel.h"
#include "App/Shared/DeviceOwnership.h"
#include "App/Shared/PoolClaims.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"
#include "Runtime/Paths.h"

#include <boost/asio/post.hpp>

#include <deque>
#include <map>
#include <set>

namespace obrisk::testing {

// The model's own failure of backends and teardown.
class TestBackendFailure : public std::exception {
public:
    TestBackendFailure(AgentModel::FailureKind kind, std::string message)
        : kind(kind), message(std::move(message)) { }
    const char* what() const noexcept override { return message.c_str(); }
    AgentModel::FailureKind kind;
    std::string message;
};

class TestController : public DeviceController {
public:
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
};

// What one device's backends do; shared by every backend made for it.
struct BackendScript {
    bool controllable = true;
    std::optional<std::string> endDuringStart; // reported while starting
    std::exception_ptr startFailure;
    std::exception_ptr stopFailure;
    std::optional<OneShot<>> startGate; // the start waits for it
    std::optional<OneShot<>> stopGate; // the stop waits for it
    int made = 0;
    int starts = 0;
    int stops = 0;
};

class FakeBackend : public AgentBackend {
public:
    explicit FakeBackend(BackendScript& script) : script_(script) { }
    void setEndHandler(std::function<void(const std::string&)> handler) override {
        onEnd = std::move(handler);
    }
    boost::asio::awaitable<void> start() override {
        ++script_.starts;
        if (script_.startGate) {
            co_await script_.startGate->value();
        }
        if (script_.endDuringStart && onEnd) {
            onEnd(*script_.endDuringStart);
        }
        if (script_.startFailure) {
            std::rethrow_exception(script_.startFailure);
        }
    }
    boost::asio::awaitable<void> stop() override {
        ++script_.stops;
        if (script_.stopGate) {
            co_await script_.stopGate->value();
        }
        if (script_.stopFailure) {
            std::rethrow_exception(script_.stopFailure);
        }
    }
    std::shared_ptr<DeviceController> controller() const override {
        return script_.controllable ? controller_ : nullptr;
    }

    std::function<void(const std::string&)> onEnd;

private:
    BackendScript& script_;
    std::shared_ptr<DeviceController> controller_ = std::make_shared<TestController>();
};

class FakeAgentModel : public AgentModel {
public:
    // The store waits out another connection's hold on its database (the pool's readers of the
    // claims) on the live clock: on the test's virtual one, which moves only when the test moves it,
    // a busy moment would hold the store for good.
    explicit FakeAgentModel(Executor main) : main(std::move(main)), store(folder.path() / "v1.sqlite") { }

    // --- What the test arranges -------------------------------------------------------------------
    static AgentTarget row(std::string id, ControlDeviceKind kind, ControlDeviceState state,
                           std::string deviceID) {
        AgentTarget target;
        target.record.id = std::move(id);
        target.record.kind = kind;
        target.record.name = "Name of " + target.record.id;
        target.record.state = state;
        target.deviceID = std::move(deviceID);
        return target;
    }
    // The record of a row, or a device the inventory does not hold ("Gone <id>").
    ControlDevice record(const std::string& id) const {
        for (const AgentTarget& target : rows) {
            if (target.record.id == id) {
                return target.record;
            }
        }
        ControlDevice missing;
        missing.id = id;
        missing.name = "Gone " + id;
        return missing;
    }
    void setState(const std::string& id, ControlDeviceState state) {
        for (AgentTarget& target : rows) {
            if (target.record.id == id) {
                target.record.state = state;
            }
        }
    }
    // Makes a session live as the person's own connect would.
    void goLive(const std::string& id, const std::string& owner = "Obrisk Devices") {
        for (const AgentTarget& target : rows) {
            if (target.record.id == id) {
                DeviceReservation lease =
                    store.claim(DeviceOwnership::resource(target.record.platform(), target.deviceID), owner);
                installSession(id, {std::make_shared<FakeBackend>(scripts[id]),
                                    {},
                                    lease,
                                    ManagedPlatform::iOSSimulator(target.deviceID)});
            }
        }
    }
    // The model's Disconnect All: cancels every start under way and waits for it.
    boost::asio::awaitable<void> cancelStarts() {
        for (auto& [id, start] : connecting) {
            start.stop->request_stop();
        }
        while (!connecting.empty()) {
            OneShot<> done = connecting.begin()->second.done;
            co_await done.value();
        }
    }
    // "<row id>: <owner>" for every claim on a row's device, read from the store file.
    std::vector<std::string> rowsHeld() const {
        std::vector<std::string> owners;
        for (const PoolClaims::Claim& claim : PoolClaims::read(store.path())) {
            for (const AgentTarget& target : rows) {
                if (claim.resource == DeviceOwnership::resource(target.record.platform(), target.deviceID)) {
                    owners.push_back(target.record.id + ": " + claim.owner);
                }
            }
        }
        return owners;
    }

    // --- AgentModel ---------------------------------------------------------------------------------
    bool isTerminating() const override { return terminating; }
    bool hasLoaded() const override { return loaded; }
    std::vector<AgentTarget> targets() const override { return rows; }
    std::set<std::string> liveIDs() const override { return live; }
    std::map<std::string, AgentLink> links() const override { return linkStates; }
    std::optional<AgentLiveSession> session(const std::string& id) const override {
        return find(sessions, id);
    }
    std::optional<AgentLiveSession> retainedTeardown(const std::string& id) const override {
        return find(retained, id);
    }
    bool isShownInWindow(const std::string& id) const override { return shown.contains(id); }
    DeviceOwnership& ownership() const override { return const_cast<DeviceOwnership&>(store); }
    bool isConnecting(const std::string& id) const override { return connecting.contains(id); }
    bool isFleetBusy(const std::string& id) const override { return fleetBusy.contains(id); }
    std::optional<std::string> androidIssue() const override { return androidProblem; }
    boost::asio::awaitable<void> refresh() override {
        co_await refreshVirtualInventory(ControlDeviceKind::simulator);
    }

    boost::asio::awaitable<void> waitForStart(std::string id) override {
        if (auto found = connecting.find(id); found != connecting.end()) {
            OneShot<> done = found->second.done;
            co_await done.value();
        }
    }
    boost::asio::awaitable<void> waitForTeardown(std::string id) override {
        if (auto found = teardowns.find(id); found != teardowns.end()) {
            OneShot<> done = found->second;
            co_await done.value();
        }
    }
    boost::asio::awaitable<void>
    runStart(std::string id, std::function<boost::asio::awaitable<void>(std::stop_token)> start) override {
        ++startsRun;
        Start entry{std::make_shared<std::stop_source>(), {}};
        connecting[id] = entry;
        auto failure = std::make_shared<std::exception_ptr>();
        spawnDetached(main, runBody(start, entry, failure, this, id), "agent start");
        co_await entry.done.value();
        if (*failure) {
            std::rethrow_exception(*failure);
        }
    }

    boost::asio::awaitable<std::shared_ptr<AgentBackend>> makeBackend(AgentTarget target) override {
        BackendScript& script = scripts[target.record.id];
        ++script.made;
        co_return std::make_shared<FakeBackend>(script);
    }
    void installSession(std::string id, AgentLiveSession session) override {
        sessions[id] = std::move(session);
        live.insert(id);
    }
    void retainTeardown(std::string id, AgentLiveSession session) override {
        retained[id] = std::move(session);
    }
    boost::asio::awaitable<void> disconnect(std::string id) override {
        co_await waitForTeardown(id);
        std::optional<AgentLiveSession> taken = find(sessions, id);
        if (!taken) {
            taken = find(retained, id);
        }
        sessions.erase(id);
        retained.erase(id);
        live.erase(id);
        if (!taken) {
            co_return;
        }
        OneShot<> done;
        teardowns[id] = done;
        std::exception_ptr failure;
        try {
            co_await taken->backend->stop();
            co_await store.releaseAsync(taken->lease);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            retained[id] = *taken;
        }
        teardowns.erase(id);
        done.settle();
    }
    void streamEnded(std::string id, std::string reason) override {
        ended.push_back(id + ": " + reason);
        ++background;
        spawnDetached(main, endStream(this, id), "stream end");
    }
    void postLeaseNotice(std::string reason, std::string id) override {
        notices.push_back(id + ": " + reason);
    }
    void releaseDeviceWindow(std::string id) override { windowsReleased.push_back(id); }
    void setNotice(std::optional<std::string> text) override { notice = std::move(text); }

    boost::asio::awaitable<bool> refreshVirtualInventory(ControlDeviceKind kind) override {
        refreshes.push_back(std::string(rawValue(kind)));
        if (!afterRefresh.empty()) {
            auto change = std::move(afterRefresh.front());
            afterRefresh.pop_front();
            change();
        }
        co_return refreshSucceeds;
    }
    void hide(std::string id) override {
        if (live.contains(id)) {
            throw ControlError::busy("Disconnect the device before removing it from the list.");
        }
        hidden.push_back(id);
    }

    std::string describe(const std::exception_ptr& error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const DeviceOwnershipFailure& failure) {
            if (failure.kind() == DeviceOwnershipFailure::Kind::busy) {
                return "Device is in use\n" + failure.ownerLabel() + " (process " +
                       std::to_string(failure.ownerPID()) + ") has it open. Quit it, then Try Again.";
            }
            return failure.description();
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
    FailureKind failureKind(const std::exception_ptr& error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const TestBackendFailure& failure) {
            return failure.kind;
        } catch (...) {
            return FailureKind::other;
        }
    }
    std::exception_ptr unavailable(std::string message) const override {
        return std::make_exception_ptr(TestBackendFailure(FailureKind::unavailable, std::move(message)));
    }
    std::exception_ptr cleanupUnconfirmed(std::string message) const override {
        return std::make_exception_ptr(
            TestBackendFailure(FailureKind::cleanupUnconfirmed, std::move(message)));
    }
    boost::asio::awaitable<std::string> runTool(std::string executable, std::vector<std::string> arguments,
                                                std::chrono::seconds timeout, std::stop_token stop) override {
        std::string line = executable;
        for (const std::string& argument : arguments) {
            line += " " + argument;
        }
        toolRuns.push_back(line + " (" + std::to_string(timeout.count()) + " s)");
        heldDuringTool.push_back(rowsHeld());
        if (toolGate) {
            co_await toolGate->value();
        }
        if (stop.stop_requested()) {
            throw Cancelled();
        }
        if (toolFailure) {
            std::rethrow_exception(toolFailure);
        }
        if (!afterTool.empty()) {
            auto change = std::move(afterTool.front());
            afterTool.pop_front();
            change();
        }
        if (toolOutput) {
            co_return co_await toolOutput(executable, arguments);
        }
        co_return "";
    }
    std::string xcrunPath() const override { return "/usr/bin/xcrun"; }
    std::string adbPath() const override { return "/sdk/platform-tools/adb"; }
    std::shared_ptr<EmulatorStarter> emulatorStarter() const override { return starter; }
    std::shared_ptr<EmulatorStarter> starter;

    // --- State ----------------------------------------------------------------------------------------
    struct Start {
        std::shared_ptr<std::stop_source> stop;
        OneShot<> done;
    };

    Executor main;
    PrivateFolder folder{"host"};
    DeviceOwnership store;
    bool terminating = false;
    bool loaded = true;
    std::vector<AgentTarget> rows;
    std::set<std::string> live;
    std::map<std::string, AgentLink> linkStates;
    std::map<std::string, AgentLiveSession> sessions;
    std::map<std::string, AgentLiveSession> retained;
    std::set<std::string> shown;
    std::map<std::string, Start> connecting;
    std::map<std::string, OneShot<>> teardowns;
    std::map<std::string, BackendScript> scripts;
    int startsRun = 0;
    int background = 0; // teardowns of ended streams still running
    std::vector<std::string> ended;
    std::vector<std::string> notices;
    std::vector<std::string> windowsReleased;
    std::optional<std::string> notice;
    std::vector<std::string> hidden;
    std::vector<std::string> refreshes;
    std::set<std::string> fleetBusy;
    std::optional<std::string> androidProblem;
    bool refreshSucceeds = true;
    std::deque<std::function<void()>> afterRefresh;
    std::deque<std::function<void()>> afterTool;
    std::vector<std::string> toolRuns;
    std::vector<std::vector<std::string>> heldDuringTool;
    std::optional<OneShot<>> toolGate;
    std::exception_ptr toolFailure;
    // Answers a tool run that passed the gates above; "" when absent.
    std::function<boost::asio::awaitable<std::string>(std::string executable,
                                                      std::vector<std::string> arguments)>
        toolOutput;

private:
    static boost::asio::awaitable<void> endStream(FakeAgentModel* model, std::string id) {
        co_await model->disconnect(id);
        --model->background;
    }
    static std::optional<AgentLiveSession> find(const std::map<std::string, AgentLiveSession>& map,
                                                const std::string& id) {
        auto found = map.find(id);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    }
    static boost::asio::awaitable<void>
    runBody(std::function<boost::asio::awaitable<void>(std::stop_token)> start, Start entry,
            std::shared_ptr<std::exception_ptr> failure, FakeAgentModel* model, std::string id) {
        try {
            co_await start(entry.stop->get_token());
        } catch (...) {
            *failure = std::current_exception();
        }
        model->connecting.erase(id);
        entry.done.settle();
    }
};

} // namespace obrisk::testing
