// The accessibility audit and the loupe's pixel grid, each beside its peer: auditing a 4,000-node
// tree on a 1170 × 2532 screenshot (rules, contrast and reading order) beside a plain copy of the
// same tree, and rebuilding the grid of that screenshot beside a plain copy of its bytes. The
// loupe rebuilds its grid every 0.3 s, so that is the grid's limit.

#include "App/Studio/Overlay/PixelGrid.h"
#include "App/Studio/Overlay/ReadingOrder.h"
#include "App/Studio/Overlay/StudioAudit.h"
#include "Platform/Image/RasterImage.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace auditBench {

using namespace obrisk;

// Twenty screens of 40 rows, each row a cell with an icon, two texts and a small switch: 4,000 nodes.
const ControlNode& tree() {
    static const ControlNode root = [] {
        ControlNode screen{.ref = "root", .role = "window", .frame = {0, 0, 1, 1}};
        int ref = 0;
        for (int group = 0; group < 20; ++group) {
            ControlNode list{.ref = "g" + std::to_string(group), .role = "list", .frame = {0, 0, 1, 1}};
            for (int row = 0; row < 40; ++row) {
                double y = (row % 40) * 0.025;
                ControlNode cell{
                    .ref = "e" + std::to_string(ref++), .role = "cell", .frame = {0, y, 1, 0.025}};
                cell.children.push_back(
                    {.ref = "e" + std::to_string(ref++), .role = "image", .frame = {0.02, y, 0.06, 0.02}});
                cell.children.push_back({.ref = "e" + std::to_string(ref++),
                                         .role = "text",
                                         .label = "Row title",
                                         .frame = {0.1, y, 0.5, 0.012}});
                cell.children.push_back({.ref = "e" + std::to_string(ref++),
                                         .role = "text",
                                         .value = "Detail",
                                         .frame = {0.1, y + 0.012, 0.5, 0.012}});
                cell.children.push_back({.ref = "e" + std::to_string(ref++),
                                         .role = "switch",
                                         .frame = {0.85, y, 0.1, 0.02},
                                         .interactive = true});
                list.children.push_back(std::move(cell));
            }
            screen.children.push_back(std::move(list));
        }
        return screen;
    }();
    return root;
}

// Grey text bands on white, like a list screen.
const RasterImage& screenshot() {
    static const RasterImage image = [] {
        RasterImage picture = RasterImage::filled(1170, 2532, PixelFormat::bgra8);
        for (int y = 0; y < picture.height; ++y) {
            std::uint8_t* row = picture.row(y);
            bool band = (y % 63) > 10 && (y % 63) < 40;
            for (int x = 0; x < picture.width; ++x) {
                std::uint8_t value = band && x > 117 && x < 700 && (x / 9) % 2 == 0 ? 150 : 255;
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = value;
            }
        }
        return picture;
    }();
    return image;
}

void copyTree(benchmark::State& state) {
    for (auto _ : state) {
        ControlNode copy = tree();
        benchmark::DoNotOptimize(copy.children.data());
    }
}

void auditTree(benchmark::State& state) {
    studio::ScreenMetrics metrics{1170, 2532, 3, studio::ScreenUnit::pt};
    for (auto _ : state) {
        auto findings = studio::StudioAudit().audit(tree(), metrics, &screenshot());
        auto stops = studio::ReadingOrder::stops(tree(), ControlPlatform::iOS);
        benchmark::DoNotOptimize(findings.data());
        benchmark::DoNotOptimize(stops.data());
    }
}

void copyPicture(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint8_t> copy = screenshot().pixels;
        benchmark::DoNotOptimize(copy.data());
    }
}

void buildGrid(benchmark::State& state) {
    for (auto _ : state) {
        auto grid = studio::PixelGrid::make(screenshot(), std::nullopt, 4096);
        benchmark::DoNotOptimize(grid->bytes.data());
    }
    state.counters["limit_ms"] = 300;
}

} // namespace auditBench

BENCHMARK(auditBench::copyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(auditBench::auditTree)->Unit(benchmark::kMillisecond);
BENCHMARK(auditBench::copyPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(auditBench::buildGrid)->Unit(benchmark::kMillisecond);
