// Input to changed picture on the testbed iPhone behind its stand-in bridge (1170 × 2532, libx265),
// the lock button pressed over and over (each press turns the screen off or on again), timed from
// the press until the changed picture:
// - through the app's bridge backend: the message through the input pipe's writer, the bridge, the
//   reading thread, the HEVC decoder, until the frame feed publishes the new picture;
// - the peer, the bridge on its own: the same scoped message written straight to its standard input,
//   until its standard output carries the next video frame (no decoding).
// The difference is what the app adds to the bridge's own round trip. Times are wall-clock medians
// and 99th percentiles of each press (p50_us, p99_us).

#include "BenchTiming.h"
#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"
#include "Devices/iPhone/Session/IPhoneBridgeBackend.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Environment.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"
#include "Runtime/Signals.h"
#include "SpawnedChild.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace W = IPhoneBridgeWire;
const std::filesystem::path bridgeProgram = std::filesystem::path(OBRISK_BIN_DIR) / "obrisk-iphone-bridge";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

struct Phone {
    PrivateFolder home{"iphone-input-bench"};
    std::map<std::string, std::string> environment = [this] {
        auto env = processEnvironment();
        env["OBRISK_TESTBED_IPHONE_HOME"] = home.path().string();
        env["OBRISK_TESTBED_IPHONE_STATUS_TIME"] = "9:41"; // no picture but the pressed ones
        return env;
    }();
    std::string udid = [this] {
        std::vector<std::string> flat;
        for (const auto& [key, value] : environment) {
            flat.push_back(key + "=" + value);
        }
        auto listed = testing::runChild(bridgeProgram.string(), {"--list"}, {}, &flat);
        const auto at = listed.out.find("\"udid\":\"");
        if (at == std::string::npos) {
            fail("the stand-in bridge lists no iPhone: " + listed.err);
        }
        return listed.out.substr(at + 8, listed.out.find('"', at + 8) - at - 8);
    }();
};

// Waits, on a plain thread, until `count` passes `from`.
bool waitPast(const std::atomic<std::uint64_t>& count, std::uint64_t from, LoopMainExecutor* main = nullptr) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (count.load() <= from) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        if (main) {
            main->poll();
        }
        std::this_thread::sleep_for(50us);
    }
    return true;
}

void BM_PressToPicture_Backend(benchmark::State& state) {
    ignoreSigpipe();
    Phone phone;
    LoopMainExecutor main;
    auto backend = IPhoneBridgeBackend::make(
        {.udid = phone.udid, .main = &main, .bridge = bridgeProgram, .environment = phone.environment});
    std::atomic<std::uint64_t> pictures{0};
    auto watching = backend->frameFeed()->subscribe([&](const DeviceFrame&) { ++pictures; });
    auto started = boost::asio::co_spawn(main.executor(), backend->start(), boost::asio::use_future);
    main.runUntil([&] { return started.wait_for(0s) == std::future_status::ready; }, 60s);
    started.get();
    // The first pictures of the stream settle before the first press.
    main.runUntil([] { return false; }, 500ms);
    timed(state, [&] {
        const std::uint64_t before = pictures.load();
        backend->press(HardwareButton::lock);
        if (!waitPast(pictures, before, &main)) {
            fail("no picture after a press");
        }
    });
    auto stopped = boost::asio::co_spawn(main.executor(), backend->stop(), boost::asio::use_future);
    main.runUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 60s);
}
BENCHMARK(BM_PressToPicture_Backend)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PressToPicture_BridgeAlone(benchmark::State& state) {
    ignoreSigpipe();
    Phone phone;
    auto child = std::make_shared<ChildProcess>(
        ChildProcess::Launch{.executable = bridgeProgram.string(),
                             .arguments = {"--udid", phone.udid, "--link", "usb"},
                             .environment = phone.environment,
                             .input = ChildProcess::Input::writable,
                             .output = ChildProcess::Output::separate});
    auto videoFrames = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    offloadDetached(
        [child, videoFrames, done] {
            W::FrameReader frames;
            try {
                child->pump(
                    [&](ChildProcess::Stream stream, std::string_view bytes) {
                        if (stream != ChildProcess::Stream::standardOutput) {
                            return;
                        }
                        for (const auto& frame : frames.feed(
                                 {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
                            if (frame.kind == static_cast<std::uint8_t>(W::FrameKind::video)) {
                                ++*videoFrames;
                            }
                        }
                    },
                    [] {});
            } catch (...) { }
            *done = true;
        },
        "bench-bridge");
    if (!waitPast(*videoFrames, 0)) {
        fail("the bridge sent no picture");
    }
    std::this_thread::sleep_for(500ms);
    const W::Bytes press = *W::scoped(*W::button(HardwareButton::lock), 1);
    const std::string_view bytes(reinterpret_cast<const char*>(press.data()), press.size());
    timed(state, [&] {
        const std::uint64_t before = videoFrames->load();
        if (!child->write(bytes) || !waitPast(*videoFrames, before)) {
            fail("no picture after a press");
        }
    });
    child->closeInput();
    while (!*done) {
        std::this_thread::sleep_for(1ms);
    }
}
BENCHMARK(BM_PressToPicture_BridgeAlone)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace obrisk
