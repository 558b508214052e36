// What one change of the pane cards costs the main thread with all eight groups open, four in each
// column: the store's layout change with its fitting, the columns' fitting from the measured heights
// and every card's position, beside the 60 Hz frame budget of 16.7 ms.

#include "App/Panes/PaneGeometry.h"
#include "BenchTiming.h"

#include <benchmark/benchmark.h>

namespace obrisk {
namespace {

struct EightCards {
    PaneStore store;
    std::map<std::string, double> measured;

    EightCards() {
        store.hasLiveDevice.set(true);
        store.hasLiveVirtualDevice.set(true);
        store.hasTunableDevice.set(true);
        store.hasMobileWebPage.set(true);
        int k = 0;
        for (PaneGroup group : allPaneGroups) {
            store.open(group);
            store.move(group, 9, k++ % 2 == 0 ? PaneSide::left : PaneSide::right);
            measured[std::string(rawValue(group))] = 180 + 40 * k;
        }
        store.columns().setColumnFrame(PaneSide::left, {8, 56, 290, 652});
        store.columns().setColumnFrame(PaneSide::right, {708, 100, 290, 608});
        PaneStackGeometry::fit(store, measured);
    }
};

void OneCardChangeWithEightCards(benchmark::State& state) {
    EightCards cards;
    int k = 0;
    timed(state, [&] {
        // A click on another card: touched, refitted, every card placed again.
        cards.store.touch(allPaneGroups[static_cast<std::size_t>(k++ % 8)]);
        PaneStackGeometry::fit(cards.store, cards.measured);
        benchmark::DoNotOptimize(PaneStackGeometry::place(cards.store, cards.measured));
    });
    state.counters["budget_us"] = 1e6 / 60;
    state.counters["target_us"] = 500;
}
BENCHMARK(OneCardChangeWithEightCards)->Unit(benchmark::kMicrosecond);

void CardPositionsOnlyWithEightCards(benchmark::State& state) {
    EightCards cards;
    timed(state, [&] { benchmark::DoNotOptimize(PaneStackGeometry::place(cards.store, cards.measured)); });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(CardPositionsOnlyWithEightCards)->Unit(benchmark::kMicrosecond);

void LayoutJsonRoundTripWithEightCards(benchmark::State& state) {
    EightCards cards;
    std::set<std::string, std::less<>> known;
    for (PaneGroup group : allPaneGroups) {
        known.emplace(rawValue(group));
    }
    timed(state,
          [&] { benchmark::DoNotOptimize(PaneLayout::decode(cards.store.savedLayout().encoded(), known)); });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(LayoutJsonRoundTripWithEightCards)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
