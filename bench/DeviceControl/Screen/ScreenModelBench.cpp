// Capture, difference and JSON of a screen-sized element tree (4,000 elements).

#include <benchmark/benchmark.h>

#include <string>

#include "DeviceControl/Screen/ControlDiff.h"
#include "DeviceControl/Screen/ControlTree.h"

namespace obrisk {
namespace {

constexpr int kElements = 4000;

// A list screen: sections of rows, each row a cell with a few labelled parts.
ControlNode screen(int variant) {
    ControlNode root;
    root.role = "window";
    root.frame = {0, 0, 1, 1};
    int made = 1;
    for (int section = 0; made < kElements; ++section) {
        ControlNode group;
        group.role = "group";
        group.label = "Section " + std::to_string(section);
        group.frame = {0, section * 0.01, 1, 0.5};
        ++made;
        for (int row = 0; row < 20 && made < kElements; ++row) {
            ControlNode cell;
            cell.role = "cell";
            cell.interactive = true;
            cell.id = "row-" + std::to_string(section) + "-" + std::to_string(row);
            cell.frame = {0, row * 0.05 + variant * 0.001, 1, 0.05};
            ++made;
            for (int part = 0; part < 4 && made < kElements; ++part) {
                ControlNode text;
                text.role = part == 3 ? "button" : "text";
                text.label = "Título " + std::to_string(row * 4 + part);
                if (part == 1 && (row + variant) % 7 == 0) {
                    text.value = "changed " + std::to_string(variant);
                }
                text.frame = {part * 0.25, row * 0.05, 0.25, 0.05};
                text.interactive = part == 3;
                cell.children.push_back(std::move(text));
                ++made;
            }
            group.children.push_back(std::move(cell));
        }
        root.children.push_back(std::move(group));
    }
    return root;
}

void BM_Capture(benchmark::State& state) {
    const ControlNode raw = screen(0);
    int64_t generation = 0;
    for (auto _ : state) {
        ControlTree tree(raw, ++generation);
        benchmark::DoNotOptimize(tree.signature());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMicrosecond);

void BM_Difference(benchmark::State& state) {
    const ControlTree before(screen(0), 1);
    const ControlTree after(screen(1), 2);
    for (auto _ : state) {
        ControlDiff diff(before, after);
        benchmark::DoNotOptimize(diff.json());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Difference)->Unit(benchmark::kMicrosecond);

void BM_TreeJson(benchmark::State& state) {
    const ControlTree tree(screen(0), 1);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = tree.root().json(true).encoded();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TreeJson)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace obrisk
