// A snapshot of a 1,000-element screen through the worker child and its client, beside the part of
// it spent in the accessibility service itself (the same walk in one process, without a worker),
// and the app's own share: turning the readings into an element tree.

#include "App/Simulator/Accessibility/SimAX.h"
#include "App/Simulator/Accessibility/SimAccessibility.h"
#include "App/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "SimAXStandIn.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>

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
boost::asio::awaitable<std::size_t> walkOnce(std::shared_ptr<obrisk::SimAccessibility> reader) {
    obrisk::SimAXHandle app =
        co_await reader->frontmost(5s, obrisk::SimAccessibility::FrontmostContext::direct);
    std::vector<obrisk::SimAX::Reading> readings = co_await reader->readings(app, 8s);
    co_return readings.size();
}

// A reader over the 1,000-element screen, answered in this process.
std::shared_ptr<obrisk::SimAccessibility> thousandReader(boost::asio::io_context& io) {
    auto model = std::make_shared<obrisk::SimAXModel>(obrisk::standin::listModel(333));
    auto service = std::make_shared<obrisk::SimAccessibilityModelService>(obrisk::Clock::live(),
                                                                          [model] { return *model; });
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

void BM_TreeThroughWorker(benchmark::State& state) {
    boost::asio::io_context io;
    obrisk::SimAccessibilityProcess worker(
        obrisk::standin::thousandUDID,
        obrisk::SimAccessibilityProcess::Command{
            std::string(OBRISK_BIN_DIR) + "/sim-ax-standin",
            {"--simulator-accessibility-worker", obrisk::standin::thousandUDID}});
    // The first query starts the worker; what is measured is a warm worker, as the app keeps it.
    runOnce(io, worker.query(obrisk::SimAccessibilityQuery::Kind::tree, std::nullopt, true, 8s));
    std::size_t count = 0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        obrisk::SimAccessibilityReply reply =
            runOnce(io, worker.query(obrisk::SimAccessibilityQuery::Kind::tree, std::nullopt, true, 8s));
        count = reply.readings.size();
        auto tree = obrisk::SimAX::tree(reply.readings, 390, 844);
        nodes = tree ? tree->children.size() : 0;
        benchmark::DoNotOptimize(tree);
    }
    state.counters["elements"] = static_cast<double>(count);
    benchmark::DoNotOptimize(nodes);
    runOnce(io, worker.close());
}
BENCHMARK(BM_TreeThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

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
