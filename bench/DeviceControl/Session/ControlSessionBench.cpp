// What the session itself adds to a device call, against a controller that answers at once: an
// acting call (gate, still-picture check, frame query, input record) and a tree read with publish
// and audit on a large screen.

#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Clock.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

using namespace obrisk;

namespace {

class InstantController : public DeviceController {
public:
    explicit InstantController(ControlNode screen) : screen_(std::move(screen)) { }
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token) override { co_return screen_; }
    boost::asio::awaitable<void> perform(ControlGesture, std::stop_token) override { co_return; }

private:
    ControlNode screen_;
};

// A window of `sections` lists of 20 labelled buttons each; every button is small enough to be an
// audit finding, so the audit reply is as large as it gets.
ControlNode listScreen(int sections) {
    ControlNode window{.role = "window", .frame = {0, 0, 1, 1}};
    for (int s = 0; s < sections; ++s) {
        ControlNode list{.role = "list", .frame = {0, 0.05 * s, 1, 0.05}};
        for (int i = 0; i < 20; ++i) {
            list.children.push_back(
                ControlNode{.role = "button",
                            .label = "Item " + std::to_string(s) + "." + std::to_string(i),
                            .frame = {0.1, 0.05 * s, 0.8, 0.0025},
                            .interactive = true});
        }
        window.children.push_back(std::move(list));
    }
    return window;
}

ControlReply runCall(boost::asio::io_context& io, ControlSession& session, const std::string& tool,
                     JSONObject args) {
    ControlMeter meter;
    auto future = boost::asio::co_spawn(
        io, session.call(tool, ControlArgs(std::move(args)), meter, CallContext{}), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

void actingTap(benchmark::State& state) {
    boost::asio::io_context io;
    VirtualClock clock;
    auto controller = std::make_shared<InstantController>(listScreen(1));
    auto session = ControlSession::create(io.get_executor(), "sim", ControlDeviceKind::simulator, controller,
                                          clock, nullptr);
    JSONObject args{{"x", JSONValue(0.5)}, {"y", JSONValue(0.5)}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(runCall(io, *session, "device_tap", args));
    }
}
BENCHMARK(actingTap);

void auditLargeScreen(benchmark::State& state) {
    boost::asio::io_context io;
    VirtualClock clock;
    auto controller = std::make_shared<InstantController>(listScreen(static_cast<int>(state.range(0))));
    auto session = ControlSession::create(io.get_executor(), "sim", ControlDeviceKind::simulator, controller,
                                          clock, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runCall(io, *session, "device_audit", {}));
    }
    state.SetLabel(std::to_string(state.range(0) * 21 + 1) + " elements");
}
BENCHMARK(auditLargeScreen)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace
