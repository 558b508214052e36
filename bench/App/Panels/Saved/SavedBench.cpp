// What keeping saved items costs: one change to a store of 1,000 items (500 links, 500
// notifications) rewrites the whole file; beside it the same bytes written atomically alone and
// encoded alone; the limit (limit_us) is the 50 ms a change may take before the person notices.

#include "App/Panels/Saved/SavedTool.h"
#include "BenchTiming.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace obrisk {
namespace {

SavedItems thousandItems() {
    SavedItems items;
    for (int n = 0; n < 500; ++n) {
        std::string name = std::to_string(n);
        items.links.push_back(
            {UUID::random(), "example" + name + ".com", "https://example" + name + ".com/path/" + name});
        items.notifications.push_back({UUID::random(), "com.example.app" + name, "Order " + name + " shipped",
                                       "Your parcel is on its way."});
    }
    return items;
}

struct Store {
    PrivateFolder folder{"saved-bench"};
    std::filesystem::path file = folder.path() / "Devices" / "saved.json";
    SavedItems items = thousandItems();

    Store() {
        std::filesystem::create_directories(file.parent_path());
        writeFileAtomically(file, items.encoded());
    }
};

// A removal that matches nothing still rewrites the whole file: the store's own write path.
void SavingAThousandItems(benchmark::State& state) {
    Store store;
    SavedTool tool(store.file);
    tool.load();
    SavedLink absent{UUID::random(), "", ""};
    timed(state, [&] { tool.remove(absent); });
    state.counters["limit_us"] = 50000;
    if (tool.message.get()) {
        state.SkipWithError(tool.message.get()->c_str());
    }
}
BENCHMARK(SavingAThousandItems)->Unit(benchmark::kMillisecond);

// The peer: the same bytes written atomically, nothing encoded.
void WritingTheSameBytesAtomically(benchmark::State& state) {
    Store store;
    std::string bytes = store.items.encoded();
    timed(state, [&] { writeFileAtomically(store.file, bytes); });
}
BENCHMARK(WritingTheSameBytesAtomically)->Unit(benchmark::kMillisecond);

void EncodingAThousandItems(benchmark::State& state) {
    SavedItems items = thousandItems();
    timed(state, [&] { benchmark::DoNotOptimize(items.encoded()); });
}
BENCHMARK(EncodingAThousandItems)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace obrisk
