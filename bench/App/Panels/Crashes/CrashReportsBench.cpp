// What the Crashes tab costs: the simulator's listing of a folder of 600 reports (the newest 512
// read and attributed) beside reading the same files' bytes alone; the tab's reading of a
// 512-report reply with a filter; and cutting the preview of a 1 MB report, plain and accented,
// beside the 60 Hz frame budget of 16.7 ms.

#include "App/Panels/Crashes/CrashReports.h"
#include "BenchTiming.h"
#include "Devices/Simulator/Controller/SimulatorCrashReports.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace obrisk {
namespace {

constexpr const char* udid = "0B7E0000-0000-4000-8000-0000000000BE";

// 600 reports of about 6 KB, each the simulator's.
struct ReportFolder {
    PrivateFolder folder{"crash-bench"};
    std::filesystem::path device = std::filesystem::path("/data/Testbed/Devices") / udid;

    ReportFolder() {
        for (int n = 0; n < 600; ++n) {
            std::string header =
                R"({"app_name":"App)" + std::to_string(n) + R"(","bundleID":"com.bench.app"})";
            JSONValue body = JSONValue::object(
                {{"procPath", (device / "data/App.app/App").string()},
                 {"procName", "App"},
                 {"bundleInfo", JSONValue::object({{"CFBundleIdentifier", "com.bench.app"}})},
                 {"threads", std::string(6000, 't')}});
            char name[32];
            std::snprintf(name, sizeof name, "App-%04d.ips", n);
            writeFileAtomically(folder.path() / name, header + "\n" + body.encoded());
        }
    }
};

void ListingSixHundredReports(benchmark::State& state) {
    ReportFolder reports;
    SimulatorCrashReports crashes{reports.folder.path(), udid, reports.device};
    timed(state, [&] { benchmark::DoNotOptimize(crashes.list(std::nullopt)); });
}
BENCHMARK(ListingSixHundredReports)->Unit(benchmark::kMillisecond);

// The peer: the newest 512 files' bytes read, nothing parsed.
void ReadingTheSameFilesBytesOnly(benchmark::State& state) {
    ReportFolder reports;
    timed(state, [&] {
        std::size_t bytes = 0;
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(reports.folder.path())) {
            if (n++ >= 512) {
                break;
            }
            bytes += readWholeFile(entry.path())->size();
        }
        benchmark::DoNotOptimize(bytes);
    });
}
BENCHMARK(ReadingTheSameFilesBytesOnly)->Unit(benchmark::kMillisecond);

void ReadingAListReplyAndFiltering(benchmark::State& state) {
    JSONArray rows;
    for (int n = 0; n < 600; ++n) {
        rows.push_back(JSONValue::object({{"id", std::string(64, 'a')},
                                          {"name", "App " + std::to_string(n)},
                                          {"app", "com.bench.app" + std::to_string(n % 7)},
                                          {"format", "ips"}}));
    }
    JSONValue reply = JSONValue::object({{"reports", JSONValue(std::move(rows))}});
    timed(state, [&] {
        std::optional<CrashReportList> list = CrashReportList::read(reply);
        benchmark::DoNotOptimize(crashes::matching(list->reports, "APP3"));
    });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(ReadingAListReplyAndFiltering)->Unit(benchmark::kMicrosecond);

void CuttingAOneMegabyteReport(benchmark::State& state) {
    bool accented = state.range(0) == 1;
    std::string report;
    while (report.size() < (1u << 20)) {
        report +=
            accented ? "Thread 0 crashed: café naïve ünïcödé\n" : "Thread 0 crashed: plain ascii frame\n";
    }
    timed(state, [&] { benchmark::DoNotOptimize(crashes::preview(report)); });
    state.counters["budget_us"] = 1e6 / 60;
}
BENCHMARK(CuttingAOneMegabyteReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
