// The headless app's memory while an agent records the scrolling testbed phone for 12 s, and after
// the recording stops, read from the kernel's record of the app's process (VmRSS, RssAnon and
// RssShmem in /proc/<pid>/status), beside the limits: at most 150 MB while recording, and back
// within 20 % of the idle figure within 5 s of the stop. Idle is read once the phone's screen a
// screenshot mapped has gone back; the figure just after the screenshot is printed beside it. The share of
// the phone's frames the movie kept (ffprobe's count against the surface's changes this process saw) is
// printed beside its 95 %.

#include "BenchChild.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "ScreenRecording.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const std::string benchBin = OBRISK_BIN_DIR;
constexpr double mebibyte = 1024.0 * 1024.0;

// The resident, the anonymous and the shared (the phone's screen) resident memory of a process, in
// MiB; 0 once it has gone.
struct Resident {
    double total = 0;
    double anonymous = 0;
    double shared = 0;
};

Resident residentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Resident resident;
    for (std::string line; std::getline(status, line);) {
        auto kib = [&](const char* key) {
            return line.rfind(key, 0) == 0 ? std::stod(line.substr(std::string(key).size())) * 1024 / mebibyte
                                           : -1.0;
        };
        if (double total = kib("VmRSS:"); total >= 0) {
            resident.total = total;
        } else if (double anonymous = kib("RssAnon:"); anonymous >= 0) {
            resident.anonymous = anonymous;
        } else if (double shared = kib("RssShmem:"); shared >= 0) {
            resident.shared = shared;
        }
    }
    return resident;
}

// The largest reading of `pid` over `span`, read every 50 ms.
Resident peakOver(pid_t pid, Steady::duration span) {
    Resident peak;
    for (auto end = Steady::now() + span; Steady::now() < end; std::this_thread::sleep_for(50ms)) {
        Resident now = residentOf(pid);
        peak.total = std::max(peak.total, now.total);
        peak.anonymous = std::max(peak.anonymous, now.anonymous);
        peak.shared = std::max(peak.shared, now.shared);
    }
    return peak;
}

// The headless app serving a booted testbed phone that shows its catalogue, an agent's session
// holding the phone, and a finger (of this process) that keeps the catalogue scrolling.
struct RecordingRoad {
    ScrollingPhone phone;
    std::string id = "sim:" + phone.device.udid;
    BenchHome home{id};
    std::vector<std::string> environment = home.environment(phone.harness.environment());
    std::atomic<std::int64_t> changes{0};
    std::unique_ptr<SimFramebuffer> framebuffer;
    std::unique_ptr<BenchChild> app;
    std::unique_ptr<BenchChild> session;

    RecordingRoad() {
        SimFramebuffer::Options options;
        options.countFrame = [this] { ++changes; };
        framebuffer = std::make_unique<SimFramebuffer>(phone.object, options);
        app = startHeadlessApp(benchBin, environment);
        session = std::make_unique<BenchChild>(benchBin + "/obrisk-devices",
                                               std::vector<std::string>{"shell", id}, environment);
        session->ask("apps");
        session->ask("screenshot --format png --out " + (home.root / "first.png").string());
    }
    ~RecordingRoad() {
        phone.stopScrolling();
        session.reset();
        app.reset();
        framebuffer->stop();
    }
};

void BM_AgentRecording_AppMemory(benchmark::State& state) {
    RecordingRoad road;
    road.phone.scroll();
    const pid_t app = road.app->pid;
    for (auto _ : state) {
        // The road's screenshot leaves the phone's shared screen mapped in the app for the next
        // one, until 2 s pass without a read; idle is read once it has gone back (under 1 MiB left).
        Resident screenshot = residentOf(app);
        const auto screenshotRead = Steady::now();
        double released = -1;
        for (; Steady::now() - screenshotRead < 10s; std::this_thread::sleep_for(50ms)) {
            if (residentOf(app).shared < 1) {
                released = std::chrono::duration<double>(Steady::now() - screenshotRead).count();
                break;
            }
        }
        // Idle: the phone scrolls and the agent holds it, nothing records.
        Resident idle = peakOver(app, 2s);
        const auto movie = road.home.root / "scroll.mov";
        std::int64_t before = road.changes.load();
        road.session->ask("record_start --path " + movie.string(), "recording");
        Resident recording = peakOver(app, 12s);
        std::int64_t produced = road.changes.load() - before;
        road.session->ask("record_stop", movie.string());
        auto stopped = Steady::now();
        // The first reading within 20 % of idle, and the reading 5 s after the stop.
        double settled = -1;
        Resident after;
        for (; Steady::now() - stopped < 5s; std::this_thread::sleep_for(50ms)) {
            after = residentOf(app);
            if (settled < 0 && after.total <= idle.total * 1.2) {
                settled = std::chrono::duration<double>(Steady::now() - stopped).count();
            }
        }
        long frames = probedFrames(movie) - 1; // the last picture is shown again at the stop
        state.counters["after_screenshot_mb"] = screenshot.total;
        state.counters["after_screenshot_shared_mb"] = screenshot.shared;
        state.counters["screen_released_s"] = released;
        state.counters["idle_mb"] = idle.total;
        state.counters["idle_anon_mb"] = idle.anonymous;
        state.counters["idle_shared_mb"] = idle.shared;
        state.counters["recording_mb"] = recording.total;
        state.counters["recording_anon_mb"] = recording.anonymous;
        state.counters["recording_limit_mb"] = 150;
        state.counters["after_5s_mb"] = after.total;
        state.counters["after_5s_anon_mb"] = after.anonymous;
        state.counters["after_limit_mb"] = idle.total * 1.2;
        state.counters["settled_s"] = settled;
        state.counters["settled_limit_s"] = 5;
        state.counters["kept_share"] =
            produced > 0 ? static_cast<double>(frames) / static_cast<double>(produced) : 0;
        state.counters["kept_limit"] = 0.95;
    }
}
BENCHMARK(BM_AgentRecording_AppMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace obrisk
