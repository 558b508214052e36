#pragma once

// The Airplane Mode switch of a testbed Android phone (a device or an emulator) as the tap benchmarks
// watch it: found through a held obrisk-devices session, and one pixel of its row read straight from
// the phone's shared-memory screen, so a tap is timed until the screen shows it and not until some
// program says it sent it. The switch comes to rest before every timed tap.
//
//   ScreenSwitch spot(device.screenName(), *session, deadline);   // Settings shown
//   timeAgentTaps(state, spot, *session, 2100ms);          // the agent's tap after 2.1 s of quiet
//   timeTapsToPixel(state, spot, [&] { adbInputTap(); });   // a peer's tap at the same point

#include "BenchChild.h"
#include "BenchTiming.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Runtime/JSONValue.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk {

// Ends the run with `why`; thrown, so that a guard of the run's processes (Descendants.h) ends them.
[[noreturn]] inline void benchFailed(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    throw std::runtime_error(why);
}

// Asks the app for its devices (`obrisk-devices list`, as an agent would) until it lists `id` ready to
// be opened, by `deadline`. A device that is listed but still starting (an emulator the debug bridge
// sees offline) is refused by an open at once, so an agent waits for its state, not for its row.
inline void waitUntilListedReady(const std::string& binaries, const std::vector<std::string>& environment,
                                 const std::string& id, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        BenchChild list(binaries + "/obrisk-devices", {"list"}, environment);
        list.readUntil([] { return false; });
        std::string state = "unlisted";
        if (list.finish() == 0) {
            try {
                const JSONValue listed = JSONValue::parse(list.outSeen);
                const JSONValue* devices = listed["devices"];
                const JSONArray* rows = devices ? devices->asArray() : nullptr;
                for (std::size_t i = 0; rows && i < rows->size(); ++i) {
                    const JSONValue* name = (*rows)[i]["id"];
                    const JSONValue* availability = (*rows)[i]["state"];
                    if (name && name->asString() && *name->asString() == id && availability &&
                        availability->asString()) {
                        state = *availability->asString();
                        break;
                    }
                }
            } catch (const std::exception&) {
                state = "unreadable";
            }
        }
        if (state == "ready") {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            benchFailed("the app never listed " + id + " as ready (" + state + "):\n" + list.outSeen +
                        list.errSeen);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The centre (screen fractions) of the element whose text snapshot line names `label` and `role`
// ("switch"); the line ends "@x,y".
inline std::pair<double, double> centreOf(const std::string& snapshot, const std::string& label,
                                          const std::string& role) {
    std::size_t start = 0;
    while (start < snapshot.size()) {
        std::size_t end = snapshot.find('\n', start);
        std::string line = snapshot.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t mark = line.rfind('@');
        if (line.find("\"" + label + "\"") != std::string::npos && line.find(role) != std::string::npos &&
            mark != std::string::npos) {
            double x = std::strtod(line.c_str() + mark + 1, nullptr);
            double y = std::strtod(line.c_str() + line.find(',', mark) + 1, nullptr);
            return {x, y};
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    benchFailed("no " + role + " \"" + label + "\" in the snapshot:\n" + snapshot);
}

struct ScreenSwitch {
    std::unique_ptr<TestbedScreenReader> screen;
    // The switch: its centre as screen fractions, and the watched pixel in screen pixels.
    double x = 0, y = 0;
    std::size_t pixelX = 0, pixelY = 0;

    // Opens Settings through `session` (a held session of the phone, home screen in front), finds the
    // switch and the pixel of its row whose colour differs between its two states (the centre is the
    // knob's white in both); the switch is tapped once on the way.
    ScreenSwitch(const std::string& screenName, BenchChild& session,
                 std::chrono::steady_clock::time_point deadline)
        : screen(std::make_unique<TestbedScreenReader>(screenName)) {
        using namespace std::chrono_literals;
        session.ask("tap --selector.text Settings");
        std::string settings;
        while (settings.find("Airplane Mode") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                benchFailed("Settings never showed Airplane Mode");
            }
            session.ask("snapshot --format text", "signal strength");
            settings = session.outSeen;
        }
        std::tie(x, y) = centreOf(settings, "Airplane Mode", "switch");
        pixelX = static_cast<std::size_t>(x * screen->width());
        pixelY = static_cast<std::size_t>(y * screen->height());
        std::size_t from = pixelX - screen->width() / 12, to = pixelX + screen->width() / 12;
        settle();
        std::vector<std::uint32_t> off = row(from, to);
        session.ask(tapLine());
        std::this_thread::sleep_for(300ms);
        settle();
        std::vector<std::uint32_t> on = row(from, to);
        std::vector<std::size_t> differing;
        for (std::size_t i = 0; i < off.size(); ++i) {
            if (off[i] != on[i]) {
                differing.push_back(from + i);
            }
        }
        if (differing.empty()) {
            benchFailed("the switch looks the same on and off");
        }
        pixelX = differing[differing.size() / 4];
    }

    // The session's line that taps the switch.
    std::string tapLine() const { return "tap --x " + std::to_string(x) + " --y " + std::to_string(y); }
    // The switch's centre in the screen's pixels, as `adb shell input tap` takes it.
    std::pair<std::string, std::string> tapPixels() const {
        return {std::to_string(std::lround(x * screen->width())),
                std::to_string(std::lround(y * screen->height()))};
    }

    // The pixels of the watched row from `from` to `to`.
    std::vector<std::uint32_t> row(std::size_t from, std::size_t to) const {
        std::vector<std::uint32_t> pixels(to - from);
        screen->lock();
        std::memcpy(pixels.data(), screen->pixels() + pixelY * screen->bytesPerRow() + from * 4,
                    pixels.size() * 4);
        return pixels;
    }
    std::uint32_t pixel() const {
        std::uint32_t value = 0;
        screen->lock();
        std::memcpy(&value, screen->pixels() + pixelY * screen->bytesPerRow() + pixelX * 4, 4);
        return value;
    }
    // Looks every 0.2 ms until the pixel differs from `before`.
    void untilChanged(std::uint32_t before) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pixel() == before) {
            if (std::chrono::steady_clock::now() > deadline) {
                benchFailed("the switch did not change");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Waits until the screen has drawn no new frame for 150 ms.
    void settle() const {
        std::uint64_t frame = screen->frame();
        for (int quiet = 0; quiet < 15;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::uint64_t now = screen->frame();
            quiet = now == frame ? quiet + 1 : 0;
            frame = now;
        }
    }
};

// One tap per iteration by `tap`, timed from its start until the switch's pixel changes, each once
// the screen has come to rest.
template <class Tap>
void timeTapsToPixel(benchmark::State& state, const ScreenSwitch& spot, Tap tap) {
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        spot.settle();
        state.ResumeTiming();
        std::uint32_t before = spot.pixel();
        auto start = std::chrono::steady_clock::now();
        tap();
        spot.untilChanged(before);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, micros);
}

// One agent's tap per iteration as a line of `session`, each after the session's last input by
// `quiet` (untimed): within two seconds of its last input the session first waits for a still
// picture, as it should. Timed from the line until the switch's pixel changes; the answer is read
// untimed.
inline void timeAgentTaps(benchmark::State& state, const ScreenSwitch& spot, BenchChild& session,
                          std::chrono::milliseconds quiet) {
    std::string sent = spot.tapLine() + "\n";
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(quiet);
        spot.settle();
        state.ResumeTiming();
        std::uint32_t before = spot.pixel();
        auto start = std::chrono::steady_clock::now();
        session.outSeen.clear();
        session.errSeen.clear();
        if (::write(session.in, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
            benchFailed("the session ended");
        }
        spot.untilChanged(before);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        if (!session.readUntil([&] { return session.outSeen.find('\n') != std::string::npos; }) ||
            !session.errSeen.empty()) {
            benchFailed("the tap failed: " + session.errSeen);
        }
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}

} // namespace obrisk
