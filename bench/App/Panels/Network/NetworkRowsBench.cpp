// What a new batch of captured requests costs the main thread in the network list: the session's
// rows change (5,000 of them, at the store's limit, one more on top each time) and the list binds
// its window and lays out and paints the next frame. Beside it the same with 50 rows, the peer that
// shows the cost does not grow with the capture; the limit (limit_us) is the 2 ms a refresh may
// take of the main thread.

#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/Views/NetworkRowsList.h"
#include "BenchTiming.h"
#include "Runtime/MainExecutor.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

std::vector<NetworkRow> rows(int count, int first) {
    std::vector<NetworkRow> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int n = first + count; n > first; --n) {
        const std::string id = std::to_string(n);
        made.push_back({.id = id,
                        .method = n % 3 == 0 ? "POST" : "GET",
                        .host = "api.shop.test",
                        .path = "/v1/items/" + id + "?page=2",
                        .status = n % 17 == 0 ? 500 : 200,
                        .durationMs = 40.0 + n % 300,
                        .size = 1200 + n,
                        .failed = n % 17 == 0,
                        .searchText = "get https://api.shop.test/v1/items/" + id});
    }
    return made;
}

void RefreshingTheList(benchmark::State& state) {
    LoopMainExecutor main;
    auto session = std::make_shared<NetworkSession>(
        main, NetworkTarget{"sim:A", "A", DeviceKind::simulator, "iPhone"}, NetworkDependencies{});
    NetworkRowsList list(session);
    list.resize(340, 300);
    list.show();
    QApplication::sendPostedEvents();
    const int count = static_cast<int>(state.range(0));
    const std::vector<NetworkRow> before = rows(count, 0);
    const std::vector<NetworkRow> after = rows(count, 1);
    bool flip = false;
    timed(state, [&] {
        flip = !flip;
        session->rows.set(flip ? after : before);
        QApplication::sendPostedEvents();
        list.repaint();
    });
    state.counters["limit_us"] = 2000;
}
BENCHMARK(RefreshingTheList)->Arg(5000)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
