// The core-side cost of the command-line tool's cycle: open (resumed from linger), one device
// call, close with linger, against a host and session that answer at once.

#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Clock.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

using namespace obrisk;

namespace {

class InstantLease : public ControlLease {
public:
    std::shared_ptr<DeviceController> controller() const override { return nullptr; }
    boost::asio::awaitable<void> release() override { co_return; }
};

class InstantSession : public ControlSessionInterface {
public:
    boost::asio::awaitable<ControlReply> call(std::string, ControlArgs, ControlMeter&, CallContext) override {
        co_return ControlReply{JSONValue(JSONObject{{"ok", true}}), {}};
    }
    boost::asio::awaitable<ControlReply> info(ControlDevice, ControlMeter&, std::optional<ControlArgs>,
                                              CallContext) override {
        co_return ControlReply{};
    }
    boost::asio::awaitable<bool> drain(Clock::Duration) override { co_return true; }
    boost::asio::awaitable<void> endDraining() override { co_return; }
    boost::asio::awaitable<bool> stopIfRecording(ControlMeter&) override { co_return true; }
    boost::asio::awaitable<void> restoreConditions(ControlMeter&) override { co_return; }
    boost::asio::awaitable<Reasons> learnedUnsupported() override { co_return Reasons{}; }
    boost::asio::awaitable<Reasons> declaredUnsupported() override { co_return Reasons{}; }
    bool offersDeviceConditions() const override { return true; }
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    std::shared_ptr<DeviceController> controller() const override { return nullptr; }
};

class InstantHost : public ControlHost {
public:
    boost::asio::awaitable<std::vector<ControlDevice>> devices(CallContext) override {
        ControlDevice simulator;
        simulator.id = "sim";
        simulator.name = "Simulator";
        simulator.state = ControlDeviceState::ready;
        co_return std::vector<ControlDevice>{simulator};
    }
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice) override {
        co_return std::make_shared<InstantLease>();
    }
    boost::asio::awaitable<void> boot(ControlDevice) override { co_return; }
    boost::asio::awaitable<void> shutdown(ControlDevice) override { co_return; }
    boost::asio::awaitable<void> erase(ControlDevice) override { co_return; }
};

boost::asio::awaitable<void> cycle(ControlCore& core, ControlClientID client, const JSONValue& open,
                                   const JSONValue& tap, const JSONValue& close) {
    ControlMeter meter;
    co_await core.handle(client, "device_open", open, meter);
    co_await core.handle(client, "device_tap", tap, meter);
    co_await core.handle(client, "device_close", close, meter);
}

// Runs until the operation is done; io.run() would wait for the linger timer, whose pending sleep
// keeps the loop's work outstanding.
void runToEnd(boost::asio::io_context& io, boost::asio::awaitable<void> operation) {
    bool done = false;
    boost::asio::co_spawn(io, std::move(operation), [&done](std::exception_ptr) { done = true; });
    while (!done) {
        io.restart();
        io.run_one();
    }
}

void BM_OpenCallCloseWithLinger(benchmark::State& state) {
    boost::asio::io_context io;
    VirtualClock clock;
    auto grants = std::make_shared<ControlGrants>(io.get_executor(), true, std::chrono::seconds(120), clock);
    ControlCoreSettings settings;
    settings.drainPatience = std::chrono::seconds(30);
    settings.linger = std::chrono::seconds(30);
    settings.sessions = [](std::string, ControlDeviceKind, std::shared_ptr<DeviceController>, Clock&) {
        return std::make_shared<InstantSession>();
    };
    auto core =
        ControlCore::create(io.get_executor(), std::make_shared<InstantHost>(), grants, clock, settings);
    ControlClientID client = 0;
    auto add = [](ControlCore& core, ControlClientID& client) -> boost::asio::awaitable<void> {
        client = co_await core.addClient();
    };
    runToEnd(io, add(*core, client));
    JSONValue open(JSONObject{{"deviceId", "sim"}, {"owner", "cli"}});
    JSONValue tap(JSONObject{{"deviceId", "sim"}, {"x", 0.5}, {"y", 0.5}});
    JSONValue close(JSONObject{{"deviceId", "sim"}, {"linger", true}});
    // The first cycle opens afresh; every later one resumes from linger.
    runToEnd(io, cycle(*core, client, open, tap, close));
    for (auto _ : state) {
        runToEnd(io, cycle(*core, client, open, tap, close));
    }
    core.reset();
    io.restart();
    io.poll();
}
BENCHMARK(BM_OpenCallCloseWithLinger)->Unit(benchmark::kMicrosecond);

} // namespace
