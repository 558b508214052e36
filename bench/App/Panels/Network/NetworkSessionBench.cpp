// A capture session's refresh over a full store of 5,000 requests, and the filter it runs away from
// the main thread.
//
// MainThreadRefresh: one poll step after one request of a full store changed, until the session
// published its new rows. main_us is the main thread's own processor time for that step (reading
// the store, handing the rows to the filter, comparing and storing the result), the figure held
// under its limit of 2 ms; the wall time beside it also holds the filter on the blocking pool and
// the way there and back.
//
// FilterApply, the peer: the filter alone over the same 5,000 rows with two words (limit 10 ms).

#include "App/Panels/Network/NetworkDoubles.h" // the tests' scripted dependencies
#include "App/Panels/Network/NetworkSession.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

using namespace obrisk;

constexpr int storeSize = 5000;

NetworkRecord request(int i, int status) {
    NetworkRecord record;
    record.id = "r" + std::to_string(i);
    record.url = "https://api.example.com/v1/items/" + std::to_string(i) + "?page=" + std::to_string(i % 7);
    record.method = i % 3 == 0 ? "POST" : "GET";
    record.status = status;
    record.durationMs = 12.5;
    return record;
}

double threadMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void MainThreadRefresh(benchmark::State& state) {
    testing::NetworkWorld world;
    auto session = std::make_shared<NetworkSession>(world.main, testing::simulatorTarget(), world.deps());
    session->start();
    world.tickUntil([&] { return session->state.get().kind == NetworkSession::State::Kind::waitingForApp; });
    for (int i = 0; i < storeSize; ++i) {
        session->store()->add(request(i, 200));
    }
    int published = 0;
    Subscription counting = session->rows.observe([&](const std::vector<NetworkRow>&) { ++published; });
    double mainMicros = 0;
    int round = 0;
    for (auto _ : state) {
        // One request changes in place: the store's generation moves, its size stays.
        ++round;
        session->store()->add(request(round % storeSize, 200 + round % 300));
        const int before = published;
        const double start = threadMicros();
        world.clock.advance(testing::NetworkWorld::step);
        world.main.runUntil([&] { return published > before; }, std::chrono::seconds(10));
        mainMicros += threadMicros() - start;
    }
    state.counters["main_us"] = benchmark::Counter(mainMicros, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(session->rows.get().size());
    world.stop(session);
}

void FilterApply(benchmark::State& state) {
    NetworkStore store;
    for (int i = 0; i < storeSize; ++i) {
        store.add(request(i, i % 10 == 0 ? 500 : 200));
    }
    const std::vector<NetworkRow> rows = store.rows().rows;
    NetworkFilter filter;
    filter.query = "post items";
    std::size_t matched = 0;
    for (auto _ : state) {
        matched = filter.apply(rows).size();
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
}

} // namespace

BENCHMARK(MainThreadRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FilterApply)->Unit(benchmark::kMicrosecond);
