// What one frame of a browser stream costs to encode at a phone's size (1170 x 2532) and at the
// testbed simulator's, beside the limit: the 16.7 ms between frames at 60 Hz. Each run reports
// the median and 99th percentile, `of_interval`, the median as a share of that interval, and the
// bytes a frame came to. A plain copy of the same pixels is the floor, and the colour conversion the
// encoder starts with is the share of a frame that is not the H.264 library's; a picture sent again
// unchanged costs only its check.

#include "App/Web/WebFrameSource.h"
#include "App/Web/WebVideoEncoder.h"
#include "BenchTiming.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Platform/Media/PlanarConversion.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr double frameIntervalMicros = 1e6 / 60;

// A screen with text-like detail that changes a little every frame, as a scrolling list does.
std::vector<std::shared_ptr<obrisk::WebPixelBuffer>> frames(std::size_t width, std::size_t height) {
    std::vector<std::shared_ptr<obrisk::WebPixelBuffer>> out;
    for (int index = 0; index < 8; ++index) {
        obrisk::BGRAImage image{width, height, std::vector<std::uint8_t>(width * height * 4, 240)};
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                std::uint8_t* pixel = &image.pixels[(y * width + x) * 4];
                if (((y + index * 12) / 9) % 7 == 0 && (x / 5) % 3 != 0) {
                    pixel[0] = pixel[1] = pixel[2] = 30;
                }
            }
        }
        out.push_back(obrisk::WebPixelBuffer::owning(std::move(image)));
    }
    return out;
}

void share(benchmark::State& state) {
    state.counters["of_interval"] = state.counters["p50_us"] / frameIntervalMicros;
}

void encode(benchmark::State& state, obrisk::WebCodec codec, bool everyKey) {
    auto pictures =
        frames(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    obrisk::WebVideoEncoder encoder(codec);
    std::size_t index = 0;
    double bytes = 0;
    obrisk::timed(state, [&] {
        encoder.needsKey = everyKey;
        auto out = encoder.encode(*pictures[index++ % pictures.size()]);
        bytes += static_cast<double>(out.data.size());
        benchmark::DoNotOptimize(out.data.data());
    });
    share(state);
    // What the stream sends for the time it takes.
    state.counters["bytes_per_frame"] = bytes / static_cast<double>(index);
}

void h264Delta(benchmark::State& state) {
    encode(state, obrisk::WebCodec::h264, false);
}
void h264Key(benchmark::State& state) {
    encode(state, obrisk::WebCodec::h264, true);
}
void jpeg(benchmark::State& state) {
    encode(state, obrisk::WebCodec::jpeg, false);
}

void copyPeer(benchmark::State& state) {
    auto pictures =
        frames(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(state.range(0) * state.range(1) * 4));
    obrisk::timed(state, [&] {
        pictures[0]->read(
            [&](const obrisk::BGRAView& view) { std::memcpy(copy.data(), view.pixels, copy.size()); });
        benchmark::DoNotOptimize(copy.data());
    });
    share(state);
}

// The conversion into the planes the H.264 library takes, as the encoder does it before each frame:
// what a changed frame costs beyond it is the library's own.
void planarConversion(benchmark::State& state) {
    auto pictures =
        frames(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(width * height));
    std::vector<std::uint8_t> blue(luma.size() / 4);
    std::vector<std::uint8_t> red(luma.size() / 4);
    const obrisk::media::PlanarTarget target{{luma.data(), blue.data(), red.data()},
                                             {width, width / 2, width / 2}};
    std::size_t index = 0;
    obrisk::timed(state, [&] {
        pictures[index++ % pictures.size()]->read([&](const obrisk::BGRAView& view) {
            obrisk::media::bgraToPlanarInBands(view.pixels, view.bytesPerRow, width, height, target);
        });
        benchmark::DoNotOptimize(luma.data());
    });
    share(state);
}

// A picture a device's stream sends again unchanged (the emulator's every 33 ms, an Android
// encoder's repeat): the stream's source tells it from a new one, and nothing is encoded or sent,
// beside the encode it would otherwise cost (h264Delta at the same size).
void repeatedPicture(benchmark::State& state) {
    auto pictures =
        frames(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    auto image = std::make_shared<obrisk::RasterImage>(obrisk::RasterImage::filled(
        static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), obrisk::PixelFormat::bgra8));
    pictures[0]->read([&](const obrisk::BGRAView& view) {
        std::memcpy(image->pixels.data(), view.pixels, image->pixels.size());
    });
    auto feed = std::make_shared<obrisk::FrameFeed>(obrisk::FrameCapability::decodedPicture);
    obrisk::FeedTap tap(feed);
    feed->publish(obrisk::DecodedPicture::fromImage(image));
    if (!tap.next({})) {
        state.SkipWithError("the first picture was not handed out");
        return;
    }
    bool repeatsSent = false;
    obrisk::timed(state, [&] {
        feed->publish(obrisk::DecodedPicture::fromImage(image));
        repeatsSent = repeatsSent || tap.next({}).has_value();
    });
    if (repeatsSent) {
        state.SkipWithError("a repeated picture was handed out");
    }
    share(state);
}

} // namespace

#define SIZES Args({1170, 2532})->Args({390, 844})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(copyPeer)->SIZES;
BENCHMARK(planarConversion)->SIZES;
BENCHMARK(h264Delta)->SIZES;
BENCHMARK(h264Key)->SIZES;
BENCHMARK(jpeg)->SIZES;
BENCHMARK(repeatedPicture)->SIZES;
