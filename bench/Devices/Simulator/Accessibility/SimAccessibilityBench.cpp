// A snapshot of a 1,000-element screen through the worker child and its client, beside the part of
// it spent in the accessibility service itself (the same walk in one process, without a worker),
// and the app's own share: turning the readings into an element tree. Once on a stand-in screen
// held in memory, once on a testbed simulator's screen (a real device daemon answering every read).
// The testbed snapshots run a second time with every core kept busy by other processes, beside
// the 100 ms a snapshot may take there at its 99th percentile; and a worker's first snapshot
// (start-up included) under the same load.
// On the stand-in screen each snapshot through the worker is taken beside, in the same iteration,
// the in-process walk alone and the in-process walk with everything the worker's answer costs but
// the process itself (its line written and read, then the tree): ratio is the worker's snapshot
// against the walk (at the median), floor_ratio that same work without the second process against
// the walk, and hop_us the process's own share (worker less floor); write_p50_us, read_p50_us and
// tree_p50_us split the floor beyond the walk into its three stages.

#include "BenchTiming.h"
#include "CPUHog.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Accessibility/SimAccessibility.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Accessibility/SimSnapshotAccessibility.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "SimAXStandIn.h"
#include "TestbedBoot.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <class T>
T runOnce(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
    auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

// The walk as the worker does it, inside this process: what the service costs.
boost::asio::awaitable<std::vector<obrisk::SimAX::Reading>>
readOnce(std::shared_ptr<obrisk::SimAccessibility> reader) {
    obrisk::SimAXHandle app =
        co_await reader->frontmost(5s, obrisk::SimAccessibility::FrontmostContext::direct);
    co_return co_await reader->readings(app, 8s);
}

boost::asio::awaitable<std::size_t> walkOnce(std::shared_ptr<obrisk::SimAccessibility> reader) {
    std::vector<obrisk::SimAX::Reading> readings = co_await readOnce(std::move(reader));
    co_return readings.size();
}

// A reader over the 1,000-element screen, answered in this process.
std::shared_ptr<obrisk::SimAccessibility> thousandReader(boost::asio::io_context& io) {
    auto model = std::make_shared<obrisk::SimAXModel>(obrisk::standin::listModel(333));
    // Like the worker's reader, the service keeps no requests.
    obrisk::SimAccessibilityModelService::Source source;
    source.frontmost = [model] { return model->frontmost; };
    source.keepsRequests = false;
    auto service =
        std::make_shared<obrisk::SimAccessibilityModelService>(obrisk::Clock::live(), std::move(source));
    return std::make_shared<obrisk::SimAccessibility>(service, io.get_executor());
}

void BM_TreeInService(benchmark::State& state) {
    boost::asio::io_context io;
    auto reader = thousandReader(io);
    std::size_t count = 0;
    for (auto _ : state) {
        count = runOnce(io, walkOnce(reader));
    }
    state.counters["elements"] = static_cast<double>(count);
}
BENCHMARK(BM_TreeInService)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 99th percentile a snapshot may take on a loaded machine.
constexpr double loadedLimitMicros = 100'000;

// The readings turned into the app's element tree, as the simulator controller does: handed over.
void treeOf(obrisk::SimAccessibilityReply& reply) {
    auto tree = obrisk::SimAX::tree(std::move(reply.readings), 390, 844);
    benchmark::DoNotOptimize(tree);
}

// What one stand-in snapshot costs in this process: the walk alone, and the walk with the worker's
// line written and read back and the tree made of it, each of those three timed on its own.
struct InProcessPeers {
    boost::asio::io_context io;
    std::shared_ptr<obrisk::SimAccessibility> reader = thousandReader(io);
    std::vector<double> walk, floor, write, read, tree;

    void measure() {
        using Micros = std::chrono::duration<double, std::micro>;
        obrisk::SimAccessibilityReply reply;
        reply.id = 1;
        auto start = std::chrono::steady_clock::now();
        reply.readings = runOnce(io, readOnce(reader));
        auto walked = std::chrono::steady_clock::now();
        const std::string line = reply.line();
        auto written = std::chrono::steady_clock::now();
        obrisk::SimAccessibilityReply back =
            obrisk::SimAccessibilityReply::decode(std::string_view(line).substr(0, line.size() - 1));
        back.check(1);
        auto readBack = std::chrono::steady_clock::now();
        treeOf(back);
        auto done = std::chrono::steady_clock::now();
        walk.push_back(Micros(walked - start).count());
        write.push_back(Micros(written - walked).count());
        read.push_back(Micros(readBack - written).count());
        tree.push_back(Micros(done - readBack).count());
        floor.push_back(Micros(done - walked).count());
    }
};

double medianOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

// Snapshots through a warm worker (the first query starts it, as the app keeps it), each turned
// into the app's element tree; with `hog`, every core is kept busy while they are taken. With
// `peers`, each snapshot is followed by the same screen read in this process.
void snapshotsThroughWorker(benchmark::State& state, const std::string& udid,
                            obrisk::SimAccessibilityProcess::Command command, bool hog = false,
                            InProcessPeers* peers = nullptr) {
    boost::asio::io_context io;
    obrisk::SimAccessibilityProcess worker(udid, std::move(command));
    runOnce(io, worker.query(obrisk::SimAccessibilityQuery::Kind::tree, std::nullopt, true, 8s));
    std::optional<obrisk::CPUHog> load;
    if (hog) {
        load.emplace();
    }
    std::size_t count = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        obrisk::SimAccessibilityReply reply =
            runOnce(io, worker.query(obrisk::SimAccessibilityQuery::Kind::tree, std::nullopt, true, 8s));
        count = reply.readings.size();
        treeOf(reply);
        auto took = std::chrono::steady_clock::now() - start;
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (peers) {
            peers->measure();
        }
    }
    load.reset();
    if (peers) {
        const double snapshot = medianOf(micros), walk = medianOf(peers->walk);
        const double floor = walk + medianOf(peers->floor);
        state.counters["walk_p50_us"] = walk;
        state.counters["write_p50_us"] = medianOf(peers->write);
        state.counters["read_p50_us"] = medianOf(peers->read);
        state.counters["tree_p50_us"] = medianOf(peers->tree);
        state.counters["floor_p50_us"] = floor;
        state.counters["ratio"] = snapshot / walk;
        state.counters["floor_ratio"] = floor / walk;
        state.counters["hop_us"] = snapshot - floor;
        state.counters["ratio_limit"] = 2;
    }
    obrisk::reportPercentiles(state, micros);
    state.counters["elements"] = static_cast<double>(count);
    if (hog) {
        state.counters["p99_of_limit"] = state.counters["p99_us"] / loadedLimitMicros;
    }
    runOnce(io, worker.close());
}

void BM_TreeThroughWorker(benchmark::State& state) {
    InProcessPeers peers;
    snapshotsThroughWorker(state, obrisk::standin::thousandUDID,
                           {std::string(OBRISK_BIN_DIR) + "/sim-ax-standin",
                            {"--simulator-accessibility-worker", obrisk::standin::thousandUDID}},
                           false, &peers);
}
BENCHMARK(BM_TreeThroughWorker)->Unit(benchmark::kMillisecond)->UseManualTime();

// A testbed device showing an installed app whose screen is a list: about 1,000 elements.
struct TestbedThousand {
    obrisk::testbed::TestbedHarness harness;
    obrisk::TestbedDevice device;
    obrisk::PrivateFolder work{"sim-ax-bench"};

    TestbedThousand() {
        device = harness.bootNew("Bench Phone");
        auto app = work.path() / "Thousand.app";
        std::filesystem::create_directories(app);
        std::ofstream(app / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>local.obrisk.bench.Thousand</string>"
               "<key>CFBundleName</key><string>Thousand</string>"
               "<key>CFBundleDisplayName</key><string>Thousand</string>"
               "<key>CFBundleShortVersionString</key><string>1.0</string>"
               "<key>CFBundleVersion</key><string>1</string>"
               "<key>CFBundleExecutable</key><string>Thousand</string></dict></plist>\n";
        std::ofstream(app / "TestbedScene.json")
            << R"({"title": "Thousand", "elements": [{"kind": "list", "id": "rows", "count": 495, "title": "Row {n}"}]})";
        auto daemon = obrisk::TestbedClient::connect(device.socket());
        if (daemon->call(obrisk::TestbedCalls::Install{app.string()}).error ||
            daemon->call(obrisk::TestbedCalls::Launch{.bundleID = "local.obrisk.bench.Thousand"}).error) {
            throw std::runtime_error("the bench app did not start");
        }
    }
};

obrisk::SimAccessibilityProcess::Command testbedWorker(TestbedThousand& testbed) {
    return obrisk::standin::testbedWorker(
        std::string(OBRISK_BIN_DIR) + "/sim-ax-worker", testbed.harness.set().folder().string(),
        obrisk::testbed::TestbedHarness::developerFolder().string(), testbed.device.udid);
}

// The same walk as the worker's, in this process, straight against the device's daemon.
void BM_TestbedTreeInService(benchmark::State& state) {
    TestbedThousand testbed;
    obrisk::TestbedSimPlatform platform(
        {testbed.harness.set().folder(), obrisk::testbed::TestbedHarness::developerFolder().string()});
    obrisk::SimRuntime runtime(platform);
    boost::asio::io_context io;
    auto reader = std::make_shared<obrisk::SimAccessibility>(
        obrisk::SimSnapshotAccessibility::channel(runtime.device(testbed.device.udid)), io.get_executor());
    std::size_t count = 0;
    for (auto _ : state) {
        count = runOnce(io, walkOnce(reader));
    }
    state.counters["elements"] = static_cast<double>(count);
}
BENCHMARK(BM_TestbedTreeInService)->Unit(benchmark::kMillisecond)->UseRealTime();

// The app's worker entry as a child, started as the app starts it, reading the device's screen.
void BM_TestbedTreeThroughWorker(benchmark::State& state) {
    TestbedThousand testbed;
    snapshotsThroughWorker(state, testbed.device.udid, testbedWorker(testbed));
}
BENCHMARK(BM_TestbedTreeThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TestbedTreeThroughWorkerUnderLoad(benchmark::State& state) {
    TestbedThousand testbed;
    snapshotsThroughWorker(state, testbed.device.udid, testbedWorker(testbed), true);
}
BENCHMARK(BM_TestbedTreeThroughWorkerUnderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh worker's first snapshot on the loaded machine: starting the child, its first query and
// its end, as the app pays when it has no worker yet.
void BM_TestbedFirstSnapshotUnderLoad(benchmark::State& state) {
    TestbedThousand testbed;
    obrisk::CPUHog load;
    boost::asio::io_context io;
    std::size_t count = 0;
    obrisk::timed(state, [&] {
        obrisk::SimAccessibilityProcess worker(testbed.device.udid, testbedWorker(testbed));
        obrisk::SimAccessibilityReply reply =
            runOnce(io, worker.query(obrisk::SimAccessibilityQuery::Kind::tree, std::nullopt, true, 8s));
        count = reply.readings.size();
        runOnce(io, worker.close());
    });
    state.counters["elements"] = static_cast<double>(count);
    state.counters["p99_of_limit"] = state.counters["p99_us"] / loadedLimitMicros;
}
BENCHMARK(BM_TestbedFirstSnapshotUnderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplyLineRoundTrip(benchmark::State& state) {
    boost::asio::io_context io;
    auto reader = thousandReader(io);
    obrisk::SimAccessibilityReply reply;
    reply.id = 1;
    auto app = runOnce(io, reader->frontmost(5s, obrisk::SimAccessibility::FrontmostContext::direct));
    reply.readings = runOnce(io, reader->readings(app, 8s));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string line = reply.line();
        bytes = line.size();
        auto back = obrisk::SimAccessibilityReply::decode(std::string_view(line).substr(0, line.size() - 1));
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReplyLineRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
