// A bridged iPhone's video at two screen sizes (1179 × 2556 and 2064 × 2752), libx265-encoded as
// the bridge sends it:
// - the frame decoder's decode and present per picture (visible size, change signature, newest
//   picture) beside the ffmpeg command decoding the same stream to nothing (its process start
//   included, about 30 ms a run);
// - the content-extent scan of one padded picture, which runs on a size change and every 60th
//   frame, beside the 16.7 ms a frame has at 60 frames a second.

#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"
#include "Platform/Media/VideoEncoder.h"
#include "Runtime/Paths.h"
#include "SpawnedChild.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>

namespace {

using namespace obrisk;
using Bytes = std::vector<std::uint8_t>;
constexpr int streamFrames = 60;

struct Stream {
    std::vector<Bytes> chunks;
    std::filesystem::path file;
};

// Screen content that changes every frame: bright bars sliding over a dark screen, in a picture
// padded to whole 16-pixel blocks as the bridge pads it.
const Stream& stream(int width, int height) {
    static PrivateFolder folder("iphone-video-bench");
    static std::map<std::pair<int, int>, Stream> made;
    auto found = made.find({width, height});
    if (found != made.end()) {
        return found->second;
    }
    Stream& out = made[{width, height}];
    const int paddedWidth = (width + 15) / 16 * 16;
    const int paddedHeight = (height + 15) / 16 * 16;
    VideoEncoder encoder({.width = paddedWidth, .height = paddedHeight, .frameRate = 60},
                         [&](EncodedSample sample) {
                             Bytes chunk = out.chunks.empty() ? sample.format->parameterSets : Bytes{};
                             Bytes units = nal::annexB(sample.data);
                             chunk.insert(chunk.end(), units.begin(), units.end());
                             out.chunks.push_back(std::move(chunk));
                         });
    RasterImage image = RasterImage::filled(paddedWidth, paddedHeight);
    for (int i = 0; i < streamFrames; ++i) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image.row(y);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t value = ((y + i * 8) / 64) % 2 ? 230 : 30;
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = value;
            }
        }
        encoder.encode(image.pixels.data(), image.bytesPerRow, std::chrono::microseconds(16'667) * i);
    }
    encoder.flush();
    out.file = folder.path() / (std::to_string(width) + "x" + std::to_string(height) + ".hevc");
    std::ofstream file(out.file, std::ios::binary);
    for (const auto& chunk : out.chunks) {
        file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
    return out;
}

void BM_DecodeAndPresent(benchmark::State& state) {
    const Stream& video = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::int64_t shown = 0;
    for (auto _ : state) {
        IPhoneFrameDecoder decoder([&](PixelSize, std::uint64_t, bool) { ++shown; });
        for (const auto& chunk : video.chunks) {
            decoder.decode(chunk, 1);
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndPresent)
    ->Args({1179, 2556})
    ->Args({2064, 2752})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: the ffmpeg command on the same stream, one decoding thread like the frame decoder.
void BM_FfmpegNull(benchmark::State& state) {
    const Stream& video = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto result =
            obrisk::testing::runChild("/usr/bin/ffmpeg", {"-threads", "1", "-v", "error", "-f", "hevc", "-i",
                                                          video.file.string(), "-f", "null", "-"});
        if (result.status != 0) {
            state.SkipWithError(result.err.c_str());
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(streamFrames * state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegNull)
    ->Args({1179, 2556})
    ->Args({2064, 2752})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The full scan of a padded 2064 × 2752 picture's luma plane; the limit beside it is a frame's
// 16.7 ms at 60 frames a second.
void BM_ContentExtent(benchmark::State& state) {
    const int width = 2080;
    const int height = 2768;
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * height, 16);
    for (int y = 0; y < 2752; ++y) {
        luma[static_cast<std::size_t>(y) * width + 2063] = 200;
    }
    const LumaPlane plane{luma.data(), static_cast<std::size_t>(width), width, height};
    for (auto _ : state) {
        benchmark::DoNotOptimize(IPhoneScreen::contentExtent(plane));
    }
}
BENCHMARK(BM_ContentExtent)->Unit(benchmark::kMicrosecond);

} // namespace
