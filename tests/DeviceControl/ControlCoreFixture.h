#pragma once

// A control core on the virtual clock, with a fake host, fake leases and fake sessions, driven
// from the test thread through an io_context.

#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/DeviceController.h"
#include "ReadyHandlers.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

// Reaches what no public call can set up: a holder changed under a running call, a queued pool
// request, what the pool recorded. Use it between the handlers of the core's io_context.
struct ControlCoreTestAccess {
    static void setHolder(ControlCore& core, const std::string& device, ControlCore::Holder holder) {
        core.holders_.set(device, std::move(holder));
    }
    static ControlPoolAdmission& pool(ControlCore& core) { return core.pool_.admission(); }
    // The core's reading of its pool host's snapshot, on the core's strand.
    static boost::asio::awaitable<ControlPoolSnapshot> inventory(std::shared_ptr<ControlCore> core) {
        auto body = [](std::shared_ptr<ControlCore> core) -> boost::asio::awaitable<ControlPoolSnapshot> {
            co_return co_await core->pool_.inventory(dynamic_cast<ControlPoolHost&>(*core->host_),
                                                     std::nullopt);
        };
        return core->run(body(core));
    }
};

} // namespace obrisk

namespace obrisk::testing {

using namespace std::chrono_literals;

// Each device keeps what its fakes did, so tests can look after a session or lease is gone.
struct DeviceLog {
    int opens = 0;
    int releases = 0;
    int restores = 0;
    int drains = 0;
    std::vector<std::string> calls;
    OneShot<> released; // settled by the first release
};

class FakeController : public DeviceController {
public:
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
};

class FakeLease : public ControlLease {
public:
    FakeLease(DeviceLog& log, std::optional<std::string> failure)
        : log_(log), failure_(std::move(failure)) { }
    std::shared_ptr<DeviceController> controller() const override { return controller_; }
    boost::asio::awaitable<void> release() override {
        ++log_.releases;
        log_.released.settle();
        if (failure_) {
            throw ControlError::failed(*failure_);
        }
        co_return;
    }

private:
    DeviceLog& log_;
    std::optional<std::string> failure_;
    std::shared_ptr<DeviceController> controller_ = std::make_shared<FakeController>();
};

class FakeSession : public ControlSessionInterface {
public:
    FakeSession(DeviceLog& log, ControlDeviceKind kind) : log_(log), kind_(kind) { }

    // What the next teardown steps answer.
    bool drainsCleanly = true;
    bool stopsRecording = true;
    std::optional<std::string> restoreFailure;
    bool draining = false;
    Reasons learned;
    Reasons declared;
    bool conditions = true;
    // A call of this tool fails unsupported with this message.
    std::map<std::string, std::string> unsupported;
    std::string binaryFor;
    // The size of that tool's binary part, when not its default text ("BIN-" and the tool).
    std::size_t binaryBytes = 0;
    // What each call spends on the device, as the call's meter records it.
    ControlMeter::Duration deviceTime{};
    // Calls wait here, uncancellable, until the test settles it.
    std::optional<OneShot<>> callGate;

    boost::asio::awaitable<ControlReply> call(std::string method, ControlArgs args, ControlMeter& meter,
                                              CallContext) override {
        if (draining) {
            throw ControlError::unavailable("This device is being closed.");
        }
        log_.calls.push_back(method);
        meter.addDevice(deviceTime);
        if (callGate) {
            auto gate = *callGate;
            co_await gate.value();
        }
        if (auto found = unsupported.find(method); found != unsupported.end()) {
            learned[method] = found->second;
            throw ControlError::unsupported(found->second);
        }
        JSONObject reply{{"tool", JSONValue(method)}};
        for (const char* echoed : {"deviceId", "settle", "x"}) {
            if (const JSONValue* value = args.given(echoed)) {
                reply[echoed] = *value;
            }
        }
        std::string binary;
        if (method == binaryFor) {
            binary = binaryBytes ? std::string(binaryBytes, 'p') : "BIN-" + method;
        }
        co_return ControlReply{JSONValue(std::move(reply)), std::move(binary)};
    }
    boost::asio::awaitable<ControlReply> info(ControlDevice device, ControlMeter&, std::optional<ControlArgs>,
                                              CallContext) override {
        co_return ControlReply{JSONValue(JSONObject{{"id", JSONValue(device.id)}}), {}};
    }
    boost::asio::awaitable<bool> drain(Clock::Duration) override {
        ++log_.drains;
        draining = true;
        co_return drainsCleanly;
    }
    boost::asio::awaitable<void> endDraining() override {
        draining = false;
        co_return;
    }
    boost::asio::awaitable<bool> stopIfRecording(ControlMeter&) override { co_return stopsRecording; }
    boost::asio::awaitable<void> restoreConditions(ControlMeter&) override {
        ++log_.restores;
        if (restoreFailure) {
            throw ControlError::failed(*restoreFailure);
        }
        co_return;
    }
    boost::asio::awaitable<Reasons> learnedUnsupported() override { co_return learned; }
    boost::asio::awaitable<Reasons> declaredUnsupported() override { co_return declared; }
    bool offersDeviceConditions() const override { return conditions; }
    ControlDeviceKind kind() const override { return kind_; }
    std::shared_ptr<DeviceController> controller() const override { return nullptr; }

private:
    DeviceLog& log_;
    ControlDeviceKind kind_;
};

class FakeHost : public virtual ControlHost {
public:
    std::vector<ControlDevice> inventory;
    std::map<std::string, DeviceLog> logs;
    std::vector<std::string> hostCalls; // "boot sim-a", "shutdown sim-a", ...
    std::optional<std::string> releaseFailure;
    // When set, open waits for it before answering.
    std::optional<OneShot<>> openGate;
    std::optional<OneShot<>> bootGate;

    boost::asio::awaitable<std::vector<ControlDevice>> devices(CallContext) override { co_return inventory; }
    std::set<std::string> openRefused; // open fails for these
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice device) override {
        if (openGate) {
            co_await openGate->value();
        }
        if (openRefused.contains(device.id)) {
            throw ControlError::unavailable(device.name + " did not open.");
        }
        ++logs[device.id].opens;
        co_return std::make_shared<FakeLease>(logs[device.id], releaseFailure);
    }
    boost::asio::awaitable<void> boot(ControlDevice device) override {
        if (bootGate) {
            co_await bootGate->value();
        }
        hostCalls.push_back("boot " + device.id);
        co_return;
    }
    boost::asio::awaitable<ControlDevice>
    bootWithProfile(ControlDevice device, std::optional<ControlEmulatorProfile> profile) override {
        hostCalls.push_back("profile " + device.id + " " +
                            std::string(rawValue(profile.value_or(ControlEmulatorProfile::standard))));
        co_return device;
    }
    boost::asio::awaitable<ControlDevice> bootWithSnapshot(ControlDevice device,
                                                           std::string snapshot) override {
        hostCalls.push_back("snapshot " + device.id + " " + snapshot);
        co_return device;
    }
    boost::asio::awaitable<ControlManagedEmulatorLaunch>
    bootManaged(ControlDevice device, std::optional<std::string> snapshot) override {
        hostCalls.push_back("managed " + device.id + " " + snapshot.value_or("-"));
        if (managedLaunch) {
            co_return *managedLaunch;
        }
        device.state = ControlDeviceState::ready;
        // Given in capitals: the reply writes it in lower case.
        co_return ControlManagedEmulatorLaunch{device, "emulator-5554",
                                               *UUID::parse("0B8F5C2E-0000-4000-8000-000000000001"),
                                               ControlEmulatorProfile::slim};
    }
    boost::asio::awaitable<void> shutdown(ControlDevice device) override {
        hostCalls.push_back("shutdown " + device.id);
        co_return;
    }
    boost::asio::awaitable<void> erase(ControlDevice device) override {
        hostCalls.push_back("erase " + device.id);
        co_return;
    }
    std::optional<ControlManagedEmulatorLaunch> managedLaunch;
};

class FakeForgetHost : public FakeHost, public ControlForgetHost {
public:
    std::optional<std::string> forgetFailure;
    boost::asio::awaitable<void> forget(ControlDevice device) override {
        if (forgetFailure) {
            throw ControlError::failed(*forgetFailure);
        }
        std::erase_if(inventory, [&](const ControlDevice& d) { return d.id == device.id; });
        hostCalls.push_back("forget " + device.id);
        co_return;
    }
};

// A pool host scripted from the inventory: simulators and iPhones are "iOS" (profile "simulator"),
// the rest "android" (profile "standard" unless `profiles` says otherwise); a ready device runs.
class FakePoolHost : public FakeHost, public ControlPoolHost {
public:
    std::map<std::string, std::string> profiles;
    std::set<std::string> shown;
    std::set<std::string> appBooted;
    std::vector<DevicePoolLease> leases; // held by other processes
    DevicePoolMemory memory{100'000'000'000, false, {}};
    std::optional<std::string> snapshotFailure;
    std::optional<std::string> poolBootFailure;
    std::set<std::string> shutdownRefused;
    // When set, poolBoot and shutdown wait for them.
    std::optional<OneShot<>> poolBootGate;
    std::optional<OneShot<>> shutdownGate;
    int snapshots = 0;
    int created = 0;

    boost::asio::awaitable<ControlPoolSnapshot> poolSnapshot(CallContext) override {
        ++snapshots;
        if (snapshotFailure) {
            throw ControlError::failed(*snapshotFailure);
        }
        ControlPoolSnapshot snapshot{{}, leases, memory};
        for (const ControlDevice& d : inventory) {
            bool iOS = d.platform() == ControlPlatform::iOS;
            DevicePoolDevice device;
            device.id = d.id;
            device.name = d.name;
            device.platform = iOS ? "iOS" : "android";
            device.profile = profiles.contains(d.id) ? profiles[d.id] : iOS ? "simulator" : "standard";
            device.kind = d.isVirtual() ? "virtual" : "physical";
            device.running = d.state == ControlDeviceState::ready;
            device.blocked = d.state == ControlDeviceState::blocked;
            device.shown = shown.contains(d.id);
            device.appBooted = appBooted.contains(d.id);
            snapshot.devices.push_back(std::move(device));
        }
        co_return snapshot;
    }
    boost::asio::awaitable<ControlDevice> poolCreate(std::string platform, std::string profile) override {
        hostCalls.push_back("create " + platform + " " + profile);
        ControlDevice made;
        made.id = "pool-" + std::to_string(++created);
        made.name = "Obrisk_Pool_" + std::to_string(created);
        made.kind = platform == "iOS" ? ControlDeviceKind::simulator : ControlDeviceKind::emulator;
        made.state = ControlDeviceState::stopped;
        profiles[made.id] = profile;
        inventory.push_back(made);
        co_return made;
    }
    boost::asio::awaitable<ControlDevice> poolBoot(ControlDevice device) override {
        hostCalls.push_back("poolBoot " + device.id);
        if (poolBootGate) {
            co_await poolBootGate->value();
        }
        if (poolBootFailure) {
            throw ControlError::failed(*poolBootFailure);
        }
        appBooted.insert(device.id);
        co_return setState(device.id, ControlDeviceState::ready);
    }
    boost::asio::awaitable<void> shutdown(ControlDevice device) override {
        hostCalls.push_back("shutdown " + device.id);
        if (shutdownGate) {
            co_await shutdownGate->value();
        }
        if (shutdownRefused.contains(device.id)) {
            throw ControlError::failed("The simulator refused to shut down.");
        }
        setState(device.id, ControlDeviceState::stopped);
        appBooted.erase(device.id);
    }

    ControlDevice setState(const std::string& id, ControlDeviceState state) {
        for (ControlDevice& d : inventory) {
            if (d.id == id) {
                d.state = state;
                return d;
            }
        }
        throw ControlError::notFound("No device " + id + ".");
    }
};

inline ControlDevice device(std::string id, ControlDeviceKind kind = ControlDeviceKind::simulator,
                            ControlDeviceState state = ControlDeviceState::ready) {
    ControlDevice d;
    d.id = id;
    d.kind = kind;
    d.name = "Name of " + id;
    d.state = state;
    d.formFactor = ControlDeviceFormFactor::phone;
    return d;
}

// A member of an object reply; null when absent (use has() to tell the two apart).
inline JSONValue member(const JSONValue& value, std::string_view key) {
    const JSONValue* found = value[key];
    return found ? *found : JSONValue();
}
inline bool has(const JSONValue& value, std::string_view key) {
    return value[key] != nullptr;
}
// Entry i of a device_list reply.
inline JSONValue listed(const JSONValue& list, std::size_t i) {
    return member(list, "devices").asArray()->at(i);
}

inline std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& e) {
        return std::string(e.kindText()) + ": " + e.reason();
    } catch (const ControlInvalid& e) {
        return "invalid: " + e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

template <class Host = FakeHost>
class CoreFixture : public ::testing::Test {
protected:
    CoreFixture() {
        host = std::make_shared<Host>();
        host->inventory = {device("sim-a"), device("sim-b"), device("emu-a", ControlDeviceKind::emulator),
                           device("phone-a", ControlDeviceKind::androidPhone),
                           device("iphone-a", ControlDeviceKind::iPhone)};
        grants = std::make_shared<ControlGrants>(io.get_executor(), false, 120s, clock);
        makeCore(30s);
    }

    ~CoreFixture() override {
        endWaitingCoroutines(io);
        core.reset();
        grants.reset();
        settle();
    }

    void makeCore(Clock::Duration linger) {
        ControlCoreSettings settings;
        settings.drainPatience = 30s;
        settings.linger = linger;
        settings.poolPolicy = poolPolicy;
        settings.buildPolicy.build = "abc123";
        settings.projectFolderAdded = projectFolderAdded;
        settings.sessions = [this](std::string id, ControlDeviceKind kind, std::shared_ptr<DeviceController>,
                                   Clock&) {
            auto session = std::make_shared<FakeSession>(host->logs[id], kind);
            sessions[id] = session;
            return session;
        };
        core = ControlCore::create(io.get_executor(), host, grants, clock, settings);
    }

    // Runs every handler that is ready, until none is left.
    void settle() { runReadyHandlers(io); }

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        return startOnLoop(io, std::move(operation));
    }

    template <class T>
    T finish(std::future<T>& future) {
        settle();
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready) << "the operation is still waiting";
        if (future.wait_for(0s) != std::future_status::ready) {
            throw std::runtime_error("still waiting");
        }
        return future.get();
    }

    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        auto future = start(std::move(operation));
        return finish(future);
    }

    std::future<ControlReply> startCall(ControlClientID client, std::string method,
                                        JSONValue params = JSONObject{}) {
        meters.emplace_back();
        return start(core->handle(client, std::move(method), std::move(params), meters.back(),
                                  CallContext(stops.emplace_back().get_token())));
    }

    JSONValue call(ControlClientID client, std::string method, JSONValue params = JSONObject{}) {
        auto future = startCall(client, std::move(method), std::move(params));
        return finish(future).json;
    }

    // The failure of a call as "kind: message".
    std::string failure(ControlClientID client, std::string method, JSONValue params = JSONObject{}) {
        auto future = startCall(client, std::move(method), std::move(params));
        try {
            finish(future);
        } catch (...) {
            return errorText(std::current_exception());
        }
        return "no failure";
    }

    ControlClientID addClient(std::optional<std::string> name = std::nullopt) {
        auto id = await(core->addClient());
        if (name) {
            call(id, "hello", JSONObject{{"client", JSONValue(*name)}});
        }
        return id;
    }

    // Shows every grant request to the test; answer with answerLast.
    void installPresenter() {
        await(grants->setPresenter([this](const ControlGrants::Request& r) { presented.push_back(r); },
                                   [this](const std::string& id) { dismissed.push_back(id); }));
    }
    void answerLast(ControlGrants::Answer answer) {
        ASSERT_FALSE(presented.empty());
        await(grants->answer(presented.back().id, answer));
    }
    void allowAll() { await(grants->setAllowAllVirtual(true)); }

    std::optional<ControlCore::HolderCase> holder(const std::string& id) {
        return await(core->holderCase(id));
    }

    JSONValue open(ControlClientID client, const std::string& id,
                   std::optional<std::string> owner = std::nullopt) {
        JSONObject params{{"deviceId", JSONValue(id)}};
        if (owner) {
            params["owner"] = JSONValue(*owner);
        }
        return call(client, "device_open", JSONValue(params));
    }

    static JSONValue on(const std::string& id) { return JSONValue(JSONObject{{"deviceId", JSONValue(id)}}); }

    boost::asio::io_context io;
    VirtualClock clock;
    std::shared_ptr<Host> host;
    DevicePoolPolicy poolPolicy; // of the next makeCore
    std::function<bool(const std::string&)> projectFolderAdded; // of the next makeCore
    std::shared_ptr<ControlGrants> grants;
    std::shared_ptr<ControlCore> core;
    std::map<std::string, std::shared_ptr<FakeSession>> sessions;
    std::deque<ControlMeter> meters;
    std::deque<std::stop_source> stops;
    std::vector<ControlGrants::Request> presented;
    std::vector<std::string> dismissed;
};

} // namespace obrisk::testing
