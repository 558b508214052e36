// What finishing a Studio clip costs:
// - composing one frame on the 1320 × 2868 canvas of the largest App Store screenshot size, beside the
//   33 ms a frame may take while the clip editor previews at 30 Hz ("interval_ms");
// - exporting a one-second clip (30 frames of a 590 × 1278 phone) framed in its device body, beside
//   the ffmpeg command encoding the same framed pictures (decoded from an export made once) with the
//   same encoder, preset and thread pool (a process start included, about 30 ms). The encoder's best
//   preset spends more on detailed pictures, so the peer is given the export's own pictures, not the
//   plainer raw screen. The two run as pairs, back to back, the one that goes first alternating: a
//   machine whose load moves over seconds would tilt two runs made one after the other, and what is
//   reported is each pair's ratio ("ratio_<n>", export over ffmpeg), their median ("ratio_median")
//   and each side's mean ("export_ms", "ffmpeg_ms");
// - beside them in the same pairs, ffmpeg encoding the export's own pictures exactly, read raw
//   ("exact_ratio_median", "exact_ffmpeg_ms"): the framed movie holds them after one lossy encode,
//   softer, and the encoder's best preset spends less on those.

#include "App/Studio/CanvasLayout.h"
#include "App/Studio/CaptureProject.h"
#include "App/Studio/StoreSize.h"
#include "App/Studio/Views/FrameLayers.h"
#include "App/Studio/Views/VideoExport.h"
#include "Descendants.h"
#include "Platform/Media/FrameConversion.h"
#include "Platform/Media/MovieReader.h"
#include "Platform/Media/MovieWriter.h"
#include "Platform/Media/PlanarConversion.h"
#include "Platform/Media/SampleMovieWriter.h"
#include "Platform/Media/VideoEncoder.h"
#include "Runtime/MemoryTuning.h"
#include "SpawnedChild.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace studioExportBench {

using namespace obrisk;
using namespace std::chrono_literals;

constexpr int clipWidth = 590;
constexpr int clipHeight = 1278;
constexpr int clipFrames = 30;

// Set up as the app's main sets itself up: its picture buffers are kept when freed.
QGuiApplication& application() {
    keepLargeBuffers();
    static int argc = 3;
    static char name[] = "studio_export_bench";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

QImage screenPicture(int width, int height, int step) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 220));
    int bar = (step * 24) % height;
    for (int y = bar; y < std::min(height, bar + 24); ++y) {
        std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y)), width, qRgb(250, 200, 30));
    }
    return picture;
}

void composeStoreCanvas(benchmark::State& state) {
    application();
    const StoreSize* size = StoreSize::find("App Store screenshot iPhone 6.9\" 1320x2868");
    if (!size) {
        state.SkipWithError("no 1320 x 2868 store size");
        return;
    }
    FrameStyle style;
    style.storeSizeID = size->id();
    ShellSize screen{1320, 2868};
    CanvasLayout layout = CanvasLayout::make(screen, style, ControlDeviceKind::simulator, true);
    FrameComposer composer(layout, FrameLayers::draw(layout, style, ControlDeviceKind::simulator),
                           QSize(1320, 2868), std::nullopt);
    std::vector<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(screenPicture(1320, 2868, i));
    }
    std::vector<FingerState> finger{{{0.5, 0.6}, 1, 1}};
    std::size_t next = 0;
    for (auto _ : state) {
        QImage framed = composer.compose(pictures[next++ % pictures.size()], finger);
        benchmark::DoNotOptimize(framed.constBits());
    }
    state.counters["interval_ms"] = 1000.0 / 30;
    state.counters["canvas_w"] = layout.canvas.width;
    state.counters["canvas_h"] = layout.canvas.height;
}
BENCHMARK(composeStoreCanvas)->UseRealTime()->Unit(benchmark::kMillisecond);

// A private folder holding the raw movie of a one-second clip, made once for the run.
struct RecordedClip {
    std::filesystem::path folder;
    CaptureProject project;

    RecordedClip() {
        std::string pattern = (std::filesystem::temp_directory_path() / "studio-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("no scratch folder");
        }
        folder = pattern;
        std::vector<EncodedSample> samples;
        VideoEncoder encoder({.width = clipWidth, .height = clipHeight},
                             [&](EncodedSample sample) { samples.push_back(std::move(sample)); });
        for (int i = 0; i < clipFrames; ++i) {
            QImage picture = screenPicture(clipWidth, clipHeight, i).convertToFormat(QImage::Format_ARGB32);
            encoder.encode(picture.constBits(), static_cast<std::size_t>(picture.bytesPerLine()),
                           std::chrono::microseconds(33'333 * i));
        }
        encoder.flush();
        SampleMovieWriter writer(folder / "raw.mov", *samples.at(0).format, {});
        for (std::size_t i = 0; i < samples.size(); ++i) {
            writer.write(samples[i], samples[i].presentationTime, i == 0);
        }
        writer.finish(1s);
        project.id = UUID::random();
        project.name = "Bench";
        project.folder = folder;
        project.kind = ControlDeviceKind::simulator;
        project.visibleWidth = clipWidth;
        project.visibleHeight = clipHeight;
        project.end = project.trimEnd = 1;
        project.touches.events = {{0.2, 0, TouchEvent::Phase::down, {0.5, 0.5}},
                                  {0.6, 0, TouchEvent::Phase::up, {0.5, 0.5}}};
    }
    ~RecordedClip() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

RecordedClip& clip() {
    // Destroyed at exit, which takes its scratch folder away.
    static RecordedClip recorded;
    return recorded;
}

// The peer's input: the clip exported once, so ffmpeg encodes exactly the framed pictures the export
// encodes.
const std::filesystem::path& framedMovie() {
    static const std::filesystem::path framed = [] {
        RecordedClip& recorded = clip();
        std::filesystem::path file = recorded.folder / "framed.mov";
        VideoExport::exportClip(recorded.project, file);
        return file;
    }();
    return framed;
}

// The export's pictures as its encoder gets them: each raw frame framed with its touches and
// converted into the encoder's planar picture, the last one again at the end, as the export does,
// written with their planes' rows packed as ffmpeg reads raw pictures.
struct ExactPictures {
    std::filesystem::path file;
    int width = 0;
    int height = 0;
};

const ExactPictures& exactPictures() {
    static const ExactPictures exact = [] {
        RecordedClip& recorded = clip();
        const CaptureProject& project = recorded.project;
        const FrameStyle style = VideoExport::videoStyle(project.style);
        CanvasLayout layout = CanvasLayout::make({clipWidth, clipHeight}, style, project.kind, true);
        FrameComposer composer(layout, FrameLayers::draw(layout, style, project.kind),
                               QSize(clipWidth, clipHeight), project.reframe);
        ExactPictures pictures{recorded.folder / "exact.yuv", static_cast<int>(layout.canvas.width),
                               static_cast<int>(layout.canvas.height)};
        MovieWriter::Pictures converter(pictures.width, pictures.height);
        const media::PlanarLayout planes(pictures.width, pictures.height);
        std::vector<std::uint8_t> picture(converter.bytes());
        std::ofstream out(pictures.file, std::ios::binary);
        auto writePicture = [&] {
            for (int plane = 0; plane < 3; ++plane) {
                const int rowBytes = plane ? (pictures.width + 1) / 2 : pictures.width;
                const int rows = plane ? (pictures.height + 1) / 2 : pictures.height;
                for (int row = 0; row < rows; ++row) {
                    out.write(reinterpret_cast<const char*>(picture.data() + planes.offsets[plane] +
                                                            static_cast<std::size_t>(planes.strides[plane]) *
                                                                static_cast<std::size_t>(row)),
                              rowBytes);
                }
            }
        };
        MovieReader movie(project.folder / "raw.mov");
        while (auto frame = movie.next()) {
            QImage screen(frame->picture.pixels.data(), frame->picture.width, frame->picture.height,
                          static_cast<qsizetype>(frame->picture.bytesPerRow), QImage::Format_RGB32);
            QImage framed = composer
                                .compose(screen, project.touches.fingers(frame->time - project.start,
                                                                         VideoExport::linger))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            converter.convert(framed.constBits(), static_cast<std::size_t>(framed.bytesPerLine()),
                              picture.data());
            writePicture();
        }
        writePicture();
        return pictures;
    }();
    return exact;
}

// The peer's environment: this process's own, with the media layer's thread placement preloaded.
std::vector<std::string> heldEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("LD_PRELOAD=")) {
            environment.emplace_back(*entry);
        }
    }
    environment.emplace_back("LD_PRELOAD=" OBRISK_ENCODER_PLACEMENT);
    return environment;
}

// Every ffmpeg the run starts ends with it, however the run ends.
DescendantGuard descendants;

// The peer: ffmpeg reading `input` and encoding it with the same encoder, preset and thread pool. The
// encoder's library sizes its pool from every core of the machine unless it is told how many threads to make,
// and binds them to every core whatever it is told: so the peer is told what the export tells it, and runs
// with the export's thread placement, which keeps its threads on the cores of a taskset (and at their
// priority) as it keeps the export's.
std::vector<std::string> peerArguments(std::vector<std::string> input,
                                       const std::filesystem::path& destination) {
    std::vector<std::string> arguments{"-hide_banner", "-loglevel", "error", "-y"};
    arguments.insert(arguments.end(), input.begin(), input.end());
    const std::string parameters = "log-level=error:pools=" + std::to_string(media::usableCores());
    arguments.insert(arguments.end(), {"-c:v", "libx265", "-preset", "veryslow", "-x265-params", parameters,
                                       destination.string()});
    return arguments;
}

// The peer on the framed pictures.
std::vector<std::string> ffmpegArguments(const std::filesystem::path& destination) {
    return peerArguments({"-i", framedMovie().string()}, destination);
}

// The same peer on the export's exact pictures, read raw at the clip's rate.
std::vector<std::string> exactArguments(const std::filesystem::path& destination) {
    const ExactPictures& exact = exactPictures();
    return peerArguments({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                          std::to_string(exact.width) + "x" + std::to_string(exact.height), "-r", "30", "-i",
                          exact.file.string()},
                         destination);
}

double millisecondsOf(auto&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One iteration is one pair: the export and the peer on the same clip, back to back, the export
// first in even pairs and second in odd ones, so neither side always meets the cache and the clock
// speed the other left. The row's time is a pair's.
void exportBesideFFmpeg(benchmark::State& state) {
    application();
    RecordedClip& recorded = clip();
    const std::filesystem::path exported = recorded.folder / "export.mov";
    const std::vector<std::string> environment = heldEnvironment();
    const std::vector<std::string> arguments = ffmpegArguments(recorded.folder / "peer.mov");
    const std::vector<std::string> exact = exactArguments(recorded.folder / "exact.mov");
    std::vector<double> exportMs;
    std::vector<double> ffmpegMs;
    std::vector<double> exactMs;
    std::string failure;
    auto runExport = [&] {
        exportMs.push_back(millisecondsOf([&] { VideoExport::exportClip(recorded.project, exported); }));
    };
    auto runPeer = [&](const std::vector<std::string>& peer, std::vector<double>& times) {
        times.push_back(millisecondsOf([&] {
            obrisk::testing::ChildResult result =
                obrisk::testing::runChild("/usr/bin/ffmpeg", peer, {}, &environment);
            if (result.status != 0) {
                failure = "ffmpeg ended with " + std::to_string(result.status) + ": " + result.err;
            }
        }));
    };
    for (auto _ : state) {
        if (exportMs.size() % 2 == 0) {
            runExport();
            runPeer(arguments, ffmpegMs);
            runPeer(exact, exactMs);
        } else {
            runPeer(exact, exactMs);
            runPeer(arguments, ffmpegMs);
            runExport();
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    std::vector<double> ratios;
    std::vector<double> exactRatios;
    for (std::size_t i = 0; i < exportMs.size(); ++i) {
        ratios.push_back(exportMs[i] / ffmpegMs[i]);
        exactRatios.push_back(exportMs[i] / exactMs[i]);
        state.counters["ratio_" + std::to_string(i + 1)] = ratios.back();
    }
    state.counters["ratio_median"] = median(ratios);
    state.counters["exact_ratio_median"] = median(exactRatios);
    state.counters["export_ms"] = mean(exportMs);
    state.counters["ffmpeg_ms"] = mean(ffmpegMs);
    state.counters["exact_ffmpeg_ms"] = mean(exactMs);
    state.counters["pairs"] = static_cast<double>(ratios.size());
}
BENCHMARK(exportBesideFFmpeg)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace studioExportBench
