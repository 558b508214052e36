#pragma once

// What the recording benchmarks share: a booted testbed phone showing its catalogue, scrolled up and
// down by a finger moved every 16.7 ms, so that the phone draws about 60 frames a second for as long
// as the finger moves, and the count of frames in a movie as ffprobe decodes them.
//
//   ScrollingPhone phone;            // booted in a private set, the catalogue in front
//   phone.scroll();                  // ...until stopScrolling() or the phone goes
//   long frames = probedFrames(file);

#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Platform/Simulator/TestbedClient.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Actor.h"
#include "TestbedBoot.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace obrisk {

class ScrollingFinger {
public:
    explicit ScrollingFinger(SimHID& hid) : hid_(hid) { }
    ~ScrollingFinger() { stop(); }
    ScrollingFinger(const ScrollingFinger&) = delete;
    ScrollingFinger& operator=(const ScrollingFinger&) = delete;

    void start() {
        moving_ = true;
        finger_ = std::thread([this] { scroll(); });
    }
    void stop() {
        moving_ = false;
        if (finger_.joinable()) {
            finger_.join();
        }
    }

private:
    static constexpr std::chrono::microseconds step{16667};

    void touch(SimHID::Phase phase, double y, std::uint64_t epoch) {
        runToEnd(hid_.agentTouch(phase, {0.5, y}, std::nullopt, SimHID::Edge::none, epoch));
    }

    void scroll() {
        while (moving_) {
            auto epoch = runToEnd(hid_.agentBegin());
            if (!epoch) {
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
                continue;
            }
            double y = 0.8;
            touch(SimHID::Phase::down, y, *epoch);
            for (int at = 0; at < 30 && moving_; ++at) {
                std::this_thread::sleep_for(step);
                y -= 0.02;
                touch(SimHID::Phase::move, y, *epoch);
            }
            touch(SimHID::Phase::up, y, *epoch);
            for (int at = 0; at < 30 && moving_; ++at) {
                auto back = runToEnd(hid_.agentBegin());
                if (!back) {
                    break;
                }
                // and down again, so the list never reaches its end
                double down = 0.2 + at * 0.02;
                touch(at == 0 ? SimHID::Phase::down : SimHID::Phase::move, down, *back);
                std::this_thread::sleep_for(step);
                if (at == 29) {
                    touch(SimHID::Phase::up, down, *back);
                }
            }
        }
    }

    SimHID& hid_;
    std::atomic<bool> moving_{false};
    std::thread finger_;
};

struct ScrollingPhone {
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Bench Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    std::shared_ptr<SimDevice> object = runtime.device(device.udid);
    std::unique_ptr<SimHID> hid;
    std::unique_ptr<ScrollingFinger> finger;

    ScrollingPhone() {
        platform.client(device.udid)
            ->call(TestbedCalls::Launch{.bundleID = "local.obrisk.testbed.Catalogue"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~ScrollingPhone() {
        finger.reset();
        if (hid) {
            runToEnd(hid->stop());
        }
    }
    ScrollingPhone(const ScrollingPhone&) = delete;
    ScrollingPhone& operator=(const ScrollingPhone&) = delete;

    void scroll() {
        hid = std::make_unique<SimHID>(runtime, object, SimHID::Options{});
        finger = std::make_unique<ScrollingFinger>(*hid);
        finger->start();
    }
    void stopScrolling() {
        if (finger) {
            finger->stop();
        }
    }
};

// The frames a movie holds, as ffprobe counts them by decoding; -1 when it cannot tell.
inline long probedFrames(const std::filesystem::path& file) {
    std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames -of csv=p=0 '" +
                          file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char line[64] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::strtol(line, nullptr, 10) : -1;
}

} // namespace obrisk
