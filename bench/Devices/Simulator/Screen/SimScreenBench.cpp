// The simulator's screen: how long a testbed phone's frame takes from its draw to the screen view's
// paint while the phone draws 60 frames a second (median and 99th percentile), what share of its
// frames a ten-second recording keeps (beside the 95% it should) on all the cores the benchmark has
// and on two, four and eight, quiet and loaded, with the phone's pace and the processor time per kept
// frame beside their limits (the whole process's, and the recording's own beyond what following the
// feed costs), and what recording costs per
// full-size frame beside the plain copy of that frame and the colour conversion it starts with (the
// rest is the encoder library's).

#include "App/Simulator/Views/SimScreenView.h"
#include "BenchTiming.h"
#include "CPUHog.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Stream/FeedRecording.h"
#include "Devices/Stream/FrameRecorder.h"
#include "Platform/Media/FrameConversion.h"
#include "Platform/Media/MovieWriter.h"
#include "ProcessUsage.h"
#include "Runtime/Paths.h"
#include "ScreenRecording.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <QTimer>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using obrisk::processCPUMillis;

constexpr int screenWidth = 1170;
constexpr int screenHeight = 2532;

QApplication& application() {
    static int argc = 1;
    static char name[] = "sim_screen_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Frames of the phone reach the framebuffer as it draws them; each is timed from its arrival to the
// paint of the view that shows it, while the phone scrolls its catalogue at about 60 frames a second.
// Beside a hog of half the cores when the argument is 1, as when a build runs beside the app.
void BM_DrawToPaint(benchmark::State& state) {
    application();
    std::optional<obrisk::CPUHog> hog;
    if (state.range(0) != 0) {
        hog.emplace(obrisk::CPUHog::halfTheCores());
    }
    obrisk::ScrollingPhone phone;
    obrisk::SimScreenView view;
    view.resize(460, 900);
    std::atomic<std::int64_t> arrivedAt{0};
    std::atomic<std::int64_t> arrivals{0};
    obrisk::SimFramebuffer::Options options;
    options.showSurface = [&](const std::shared_ptr<obrisk::SimSurface>& surface) {
        view.setSurface(surface);
    };
    // As in the app, the layer set again on every frame is the view's news of it.
    options.countFrame = [&] {
        arrivedAt = Steady::now().time_since_epoch().count();
        ++arrivals;
    };
    obrisk::SimFramebuffer framebuffer(phone.object, options);
    view.setPanelSize({screenWidth, screenHeight});
    view.show();
    phone.scroll();

    std::vector<double> micros;
    std::int64_t frames = 0;
    // The loop sleeps between events as the app's does; a spinning one would take a core from the
    // phone it measures. The timer only bounds each wait.
    QTimer wake;
    wake.start(50);
    auto began = Steady::now();
    for (auto _ : state) {
        std::int64_t painted = view.paintedFrames();
        auto deadline = Steady::now() + 2s;
        while (view.paintedFrames() == painted && Steady::now() < deadline) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        auto now = Steady::now().time_since_epoch().count();
        micros.push_back(static_cast<double>(now - arrivedAt.load()) / 1000.0);
        ++frames;
    }
    double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    phone.stopScrolling();
    framebuffer.stop();
    obrisk::reportPercentiles(state, micros);
    state.counters["painted_fps"] = static_cast<double>(frames) / seconds;
    state.counters["arrived_fps"] = static_cast<double>(arrivals.load()) / seconds;
    state.counters["frame_interval_us"] = 1e6 / 60;
    state.counters["painted_fps_limit"] = 55;
    state.counters["hog_processes"] = hog ? static_cast<double>(hog->count()) : 0;
}
BENCHMARK(BM_DrawToPaint)
    ->ArgName("hog")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The cores this process may run on (a taskset narrows them).
cpu_set_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        for (long cpu = 0; cpu < ::sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

// What one ten-second recording of the scrolling phone came to.
struct RecordingFigures {
    double kept = 0;
    double producedFPS = 0;
    // The phone's pace in the ten seconds before, while only followed: what it draws on these cores
    // without the recording.
    double followedFPS = 0;
    double dropped = 0;
    // The whole process's processor time per kept frame, and the part of it that the same ten
    // seconds cost without the recording (the phone's finger, the framebuffer and its feed).
    double cpuPerFrame = 0;
    double feedCPUPerFrame = 0;
    // The encoder's floor: the processor time per frame of converting and encoding the same frames
    // again on one thread without slices, on the first of the same cores beside the same hog.
    double floorCPUPerFrame = 0;
    double interval = 0;
    double cores = 0;
};

// Ten seconds of the scrolling phone's feed followed by a sink that takes nothing, as a window that
// shows the screen follows it: the processor time this process spends whether or not it records.
double followTenSeconds(obrisk::SimFramebuffer& framebuffer) {
    double cpuBefore = processCPUMillis();
    obrisk::FrameSubscription following = framebuffer.feed()->subscribe([](const obrisk::DeviceFrame&) {});
    std::this_thread::sleep_for(10s);
    following.reset();
    return processCPUMillis() - cpuBefore;
}

// The movie just recorded decoded again, and each of its first 300 frames converted and encoded as
// the recorder does, by a writer that takes one thread without slices (its rule on one core): the
// processor time per frame on that thread's own clock.
double oneThreadFloor(const std::filesystem::path& movie) {
    const std::string command = "ffmpeg -v error -i '" + movie.string() +
                                "' -fps_mode passthrough -frames:v 300 -f rawvideo -pix_fmt bgra -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return 0;
    }
    cpu_set_t all = usableCores();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // The writer chooses its threads by the cores of the thread that opens it.
    ::sched_setaffinity(0, sizeof one, &one);
    double cpu = 0;
    long frames = 0;
    {
        obrisk::PrivateFolder folder("sim-recording-floor");
        obrisk::MovieWriter again(folder.path() / "again.mov",
                                  {.width = screenWidth,
                                   .height = screenHeight,
                                   .container = obrisk::MovieWriter::Container::quickTime});
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screenWidth) * screenHeight * 4);
        std::int64_t at = 0;
        while (std::fread(pixels.data(), 1, pixels.size(), pipe) == pixels.size()) {
            double before = obrisk::threadCPUMillis();
            again.append(pixels.data(), screenWidth * 4, std::chrono::microseconds(at));
            cpu += obrisk::threadCPUMillis() - before;
            at += 16667;
            ++frames;
        }
        again.finish(std::chrono::microseconds(at));
    }
    ::sched_setaffinity(0, sizeof all, &all);
    ::pclose(pipe);
    return frames > 0 ? cpu / static_cast<double>(frames) : 0;
}

// Ten seconds of the scrolling phone recorded from the framebuffer's feed, in this process, after
// ten seconds of the same feed followed without recording; `loaded`: beside a hog of half the cores.
RecordingFigures recordTenSeconds(bool loaded) {
    std::optional<obrisk::CPUHog> hog;
    if (loaded) {
        hog.emplace(obrisk::CPUHog::halfTheCores());
    }
    obrisk::ScrollingPhone phone;
    std::atomic<std::int64_t> changes{0};
    obrisk::SimFramebuffer::Options options;
    options.countFrame = [&] { ++changes; };
    obrisk::SimFramebuffer framebuffer(phone.object, options);
    phone.scroll();
    std::this_thread::sleep_for(500ms);
    std::int64_t beforeFollowing = changes.load();
    double followed = followTenSeconds(framebuffer);
    std::int64_t followedChanges = changes.load() - beforeFollowing;
    obrisk::PrivateFolder folder("sim-recording-bench");
    auto file = folder.path() / "scroll.mov";
    auto recorder = obrisk::FrameRecorder::make(file, screenWidth, screenHeight);
    std::int64_t before = changes.load();
    double cpuBefore = processCPUMillis();
    obrisk::FrameSubscription recording =
        obrisk::FeedRecording::follow(*framebuffer.feed(), recorder, obrisk::Clock::live());
    std::this_thread::sleep_for(10s);
    recording.reset();
    std::int64_t produced = changes.load() - before;
    boost::asio::io_context io;
    auto stopped = boost::asio::co_spawn(io, recorder->stop(), boost::asio::use_future);
    io.run();
    stopped.get();
    // The copy, the conversion and the encoding of every frame the movie took, on all threads.
    double cpu = processCPUMillis() - cpuBefore;
    phone.stopScrolling();
    framebuffer.stop();
    // The movie closes with its last picture shown again, which is no frame of the screen's.
    long frames = obrisk::probedFrames(file) - 1;
    double floor = oneThreadFloor(file);
    cpu_set_t cores = usableCores();
    double appended = static_cast<double>(recorder->appendedCount());
    return {.kept = produced > 0 ? static_cast<double>(frames) / static_cast<double>(produced) : 0,
            .producedFPS = static_cast<double>(produced) / 10,
            .followedFPS = static_cast<double>(followedChanges) / 10,
            .dropped = static_cast<double>(recorder->droppedCount()),
            .cpuPerFrame = appended > 0 ? cpu / appended : 0,
            .feedCPUPerFrame = appended > 0 ? followed / appended : 0,
            .floorCPUPerFrame = floor,
            .interval = produced > 0 ? 10'000.0 / static_cast<double>(produced) : 0,
            .cores = static_cast<double>(CPU_COUNT(&cores))};
}

// Where a copy of this program narrowed to fewer cores writes its figures.
constexpr const char* figuresVariable = "OBRISK_RECORDING_FIGURES";

// The same recording in a copy of this program that runs, with the phone it boots (and the hog), on
// the first `count` of this process's cores only: a machine of that many cores. Its figures come back
// in a file.
RecordingFigures recordTenSecondsOn(long count, bool loaded) {
    cpu_set_t all = usableCores();
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &narrow);
            ++taken;
        }
    }
    obrisk::PrivateFolder folder("sim-recording-cores");
    const std::string figures = (folder.path() / "figures").string();
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        "--benchmark_filter=^BM_RecordingKeepsUp/cores:0/loaded:" + std::to_string(loaded ? 1 : 0) + "/";
    std::string once = "--benchmark_repetitions=1";
    std::vector<char*> argv{program.data(), filter.data(), once.data(), nullptr};
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(figuresVariable) + "=" + figures);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The child takes the affinity of the thread that starts it.
    ::sched_setaffinity(0, sizeof narrow, &narrow);
    pid_t child = 0;
    int started = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::sched_setaffinity(0, sizeof all, &all);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the recording on %ld cores did not run\n", count);
        std::abort();
    }
    RecordingFigures read;
    std::ifstream(figures) >> read.kept >> read.producedFPS >> read.followedFPS >> read.dropped >>
        read.cpuPerFrame >> read.feedCPUPerFrame >> read.floorCPUPerFrame >> read.interval >> read.cores;
    return read;
}

// A ten-second recording of the scrolling phone: the share of the surface's changes that the movie
// keeps, beside the 95% it should keep at least, on every core this process has (cores 0) and on the
// first two, four and eight of them (a case past the cores this process has is skipped), on a quiet
// machine and beside a hog of half the cores; the phone's own frame rate meanwhile beside the 55 it
// should keep and beside what it drew in the ten seconds before, followed without the recording; the
// encoder's threads there; and the processor time each kept frame cost beside the interval between
// the frames and the 14 ms it should take at most: the whole process's, and the recording's own (the
// whole less what the same ten seconds of the feed cost without it), beside the encoder's floor, the
// same frames converted and encoded again on one thread without slices.
void BM_RecordingKeepsUp(benchmark::State& state) {
    const long count = state.range(0);
    const bool loaded = state.range(1) == 1;
    if (count > obrisk::CPUHog::usableCores()) {
        state.SkipWithError("fewer cores than that");
        return;
    }
    RecordingFigures figures;
    for (auto _ : state) {
        figures = count == 0 ? recordTenSeconds(loaded) : recordTenSecondsOn(count, loaded);
    }
    if (const char* path = std::getenv(figuresVariable); path && count == 0) {
        std::ofstream(path) << figures.kept << ' ' << figures.producedFPS << ' ' << figures.followedFPS << ' '
                            << figures.dropped << ' ' << figures.cpuPerFrame << ' ' << figures.feedCPUPerFrame
                            << ' ' << figures.floorCPUPerFrame << ' ' << figures.interval << ' '
                            << figures.cores << '\n';
    }
    state.counters["kept_share"] = figures.kept;
    state.counters["kept_limit"] = 0.95;
    state.counters["produced_fps"] = figures.producedFPS;
    // The phone keeps its pace while it is recorded, even on two cores.
    state.counters["produced_fps_limit"] = 55;
    state.counters["followed_fps"] = figures.followedFPS;
    state.counters["dropped"] = figures.dropped;
    state.counters["cpu_ms_per_frame"] = figures.cpuPerFrame;
    state.counters["own_cpu_ms_per_frame"] = figures.cpuPerFrame - figures.feedCPUPerFrame;
    state.counters["feed_cpu_ms_per_frame"] = figures.feedCPUPerFrame;
    state.counters["one_thread_cpu_ms_per_frame"] = figures.floorCPUPerFrame;
    state.counters["cpu_ms_per_frame_limit"] = 14;
    state.counters["frame_interval_ms"] = figures.interval;
    state.counters["cores"] = figures.cores;
    state.counters["encoder_threads"] =
        obrisk::media::x264Threads(static_cast<int>(figures.cores), screenWidth, screenHeight, 60);
}
BENCHMARK(BM_RecordingKeepsUp)
    ->ArgNames({"cores", "loaded"})
    ->ArgsProduct({{0, 2, 4, 8}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

std::vector<std::uint8_t> fullFrame(std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screenWidth) * screenHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<std::uint8_t>(i / 4096 + seed);
        pixels[i + 1] = static_cast<std::uint8_t>(i / 7 + seed);
        pixels[i + 2] = static_cast<std::uint8_t>(seed * 3);
    }
    return pixels;
}

// One full-size frame converted and encoded, as the recorder's thread does, with the encoder's
// threads for these cores (slices of each frame side by side, or none beside the caller's), and the
// processor time of the whole process per frame. frames_per_s counts the trailer's wait too.
void BM_RecorderFrame(benchmark::State& state) {
    obrisk::PrivateFolder folder("sim-screen-bench");
    obrisk::MovieWriter movie(folder.path() / "bench.mov",
                              {.width = screenWidth,
                               .height = screenHeight,
                               .container = obrisk::MovieWriter::Container::quickTime});
    std::vector<std::vector<std::uint8_t>> frames = {fullFrame(1), fullFrame(40), fullFrame(90)};
    std::int64_t at = 0;
    std::size_t next = 0;
    auto began = Steady::now();
    double cpuBefore = processCPUMillis();
    obrisk::timed(state, [&] {
        movie.append(frames[next++ % frames.size()].data(), screenWidth * 4, std::chrono::microseconds(at));
        at += 16667;
    });
    movie.finish(std::chrono::microseconds(at));
    double seconds = std::chrono::duration<double>(Steady::now() - began).count();
    const auto frameCount = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = frameCount / seconds;
    state.counters["frame_interval_us"] = 1e6 / 60;
    state.counters["cpu_ms_per_frame"] = (processCPUMillis() - cpuBefore) / frameCount;
    state.counters["encoder_threads"] = obrisk::media::x264Threads(
        static_cast<int>(obrisk::CPUHog::usableCores()), screenWidth, screenHeight, 60);
}
BENCHMARK(BM_RecorderFrame)->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: the copy of a full-size frame into a recorder buffer that every frame source makes.
void BM_FrameCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from = fullFrame(5);
    std::vector<std::uint8_t> into(from.size());
    obrisk::timed(state, [&] {
        std::memcpy(into.data(), from.data(), from.size());
        benchmark::DoNotOptimize(into.data());
    });
}
BENCHMARK(BM_FrameCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

// The recorder's own share of a frame: converting it into the planes the encoder takes, in the
// recorder's thread. What a recorded frame costs beyond it is the encoder library's.
void BM_RecorderConversion(benchmark::State& state) {
    std::vector<std::uint8_t> from = fullFrame(5);
    obrisk::media::PlanarLayout layout(screenWidth, screenHeight);
    std::vector<std::uint8_t> picture(layout.bytes);
    obrisk::timed(state, [&] {
        if (obrisk::media::convertInto(from.data(), screenWidth * 4, picture.data(), layout) != 0) {
            state.SkipWithError("the frame was not converted");
        }
        benchmark::DoNotOptimize(picture.data());
    });
}
BENCHMARK(BM_RecorderConversion)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
