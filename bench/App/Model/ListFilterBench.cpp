// What filtering costs per keystroke: the apps panel's list of 500 apps and the app data panel's
// 5,000 preferences, each filtered anew as the person types; beside them, the peer of copying the
// same list unfiltered. The limit (limit_us) is the 16.7 ms of one frame; the aim is under 5 ms.

#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/Apps/AppsTool.h"
#include "BenchTiming.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

std::vector<InstalledApp> fiveHundredApps() {
    std::vector<InstalledApp> apps;
    for (int n = 0; n < 500; ++n) {
        std::string name = std::to_string(n);
        apps.push_back({"com.example.vendor" + name + ".app", "Example App " + name, "1." + name, n % 5 == 0,
                        std::nullopt});
    }
    return apps;
}

std::vector<ControlPreference> fiveThousandPreferences() {
    std::vector<ControlPreference> preferences;
    for (int n = 0; n < 5000; ++n) {
        std::string name = std::to_string(n);
        preferences.push_back(
            {"com.example.app", "settingKey" + name, "string", "Some stored value " + name});
    }
    return preferences;
}

void FilteringFiveHundredApps(benchmark::State& state) {
    AppsTool tool;
    tool.apps.set(fiveHundredApps());
    tool.search.set("APP 4");
    timed(state, [&] { benchmark::DoNotOptimize(tool.visible()); });
    state.counters["limit_us"] = 16700;
}
BENCHMARK(FilteringFiveHundredApps)->Unit(benchmark::kMillisecond);

void CopyingFiveHundredApps(benchmark::State& state) {
    AppsTool tool;
    tool.apps.set(fiveHundredApps());
    timed(state, [&] { benchmark::DoNotOptimize(tool.apps.get()); });
}
BENCHMARK(CopyingFiveHundredApps)->Unit(benchmark::kMillisecond);

void FilteringFiveThousandPreferences(benchmark::State& state) {
    PrivateFolder downloads("filter-bench");
    AppDataTool tool(downloads.path());
    tool.preferences.set(fiveThousandPreferences());
    tool.search.set("VALUE 49");
    timed(state, [&] { benchmark::DoNotOptimize(tool.visiblePreferences()); });
    state.counters["limit_us"] = 16700;
}
BENCHMARK(FilteringFiveThousandPreferences)->Unit(benchmark::kMillisecond);

void CopyingFiveThousandPreferences(benchmark::State& state) {
    PrivateFolder downloads("filter-bench");
    AppDataTool tool(downloads.path());
    tool.preferences.set(fiveThousandPreferences());
    timed(state, [&] { benchmark::DoNotOptimize(tool.preferences.get()); });
}
BENCHMARK(CopyingFiveThousandPreferences)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
