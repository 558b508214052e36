#pragma once

// What the app model's tests share: a private folder holding scripted tools (a fake SDK with adb
// and the emulator program, and a simctl stand-in behind xcrun), coroutines run on the test's main
// loop, and rows to build inventories from.

#include "DeviceManagement/ToolPaths.h"
#include "Devices/Common/Tools.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace obrisk::modeltest {

// Writes an executable shell script.
inline void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake SDK folder: <root>/sdk/platform-tools/adb, <root>/sdk/emulator/emulator and <root>/xcrun,
// none of them present until a test writes them.
struct FakeTools {
    PrivateFolder folder{"model-tools"};
    std::filesystem::path root = folder.path();
    std::filesystem::path sdk = root / "sdk";
    std::filesystem::path adb = sdk / "platform-tools" / "adb";
    std::filesystem::path emulator = sdk / "emulator" / "emulator";
    std::filesystem::path xcrun = root / "xcrun";
    std::filesystem::path discovery = root / "avd-running";

    ToolPaths paths() const {
        ToolPaths::Environment environment{{"ANDROID_HOME", sdk.string()}, {"OBRISK_XCRUN", xcrun.string()}};
        return ToolPaths(environment, root / "home");
    }

    // Announces a running emulator the way it does itself.
    void announce(int port) const {
        writeFile(discovery / ("pid_" + std::to_string(port) + ".ini"),
                  "port.serial=" + std::to_string(port) + "\ngrpc.port=" + std::to_string(port + 3000) +
                      "\n");
    }
};

// Runs a coroutine on the test's main loop until it ends (bounded in real time). The outcome lives in
// state shared with the completion, which may still run after a time-out has given up on it.
template <class T>
T await(LoopMainExecutor& main, boost::asio::awaitable<T> operation,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    struct Outcome {
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    boost::asio::co_spawn(main.executor(), std::move(operation),
                          [outcome](std::exception_ptr failure, T value) {
                              outcome->error = failure;
                              if (!failure) {
                                  outcome->result.emplace(std::move(value));
                              }
                              outcome->done = true;
                          });
    if (!main.runUntil([&] { return outcome->done; }, limit)) {
        throw std::runtime_error("the operation did not end in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(*outcome->result);
}

inline void await(LoopMainExecutor& main, boost::asio::awaitable<void> operation,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    struct Outcome {
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    boost::asio::co_spawn(main.executor(), std::move(operation), [outcome](std::exception_ptr failure) {
        outcome->error = failure;
        outcome->done = true;
    });
    if (!main.runUntil([&] { return outcome->done; }, limit)) {
        throw std::runtime_error("the operation did not end in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
}

// Runs the loop until `done`, polling: a child writing a file wakes nothing on the loop (bounded in
// real time).
inline bool pollUntil(LoopMainExecutor& main, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (main.poll() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// The message of the exception `call` throws; "no error" when it throws none.
template <class Call>
std::string failureOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no error";
}

inline DeviceTarget simulatorRow(const std::string& udid, const std::string& name,
                                 DeviceAvailability availability = DeviceAvailability::ready(),
                                 AppleDeviceFamily family = AppleDeviceFamily::iPhone) {
    DeviceTarget row = DeviceTarget::make("sim:" + udid, DeviceKind::simulator, udid, name, "iOS 18.2",
                                          std::move(availability));
    row.appleFamily = family;
    row.isIPad = family == AppleDeviceFamily::iPad;
    return row;
}

inline DeviceTarget phoneRow(const std::string& serial,
                             DeviceAvailability availability = DeviceAvailability::ready()) {
    DeviceTarget row = DeviceTarget::make("android:" + serial, DeviceKind::androidPhone, serial,
                                          "Pixel " + serial, serial, std::move(availability));
    row.linkName = "USB";
    return row;
}

inline DeviceTarget emulatorRow(const std::string& avd, const std::string& serial,
                                DeviceAvailability availability = DeviceAvailability::ready()) {
    return DeviceTarget::make("avd:" + avd, DeviceKind::emulator, serial, avd, "Running",
                              std::move(availability));
}

inline DeviceTarget iPhoneRow(const std::string& udid,
                              DeviceAvailability availability = DeviceAvailability::ready()) {
    DeviceTarget row = DeviceTarget::make("iphone:" + udid, DeviceKind::iPhone, udid, "Ana's iPhone",
                                          "iPhone 15 · USB", std::move(availability));
    row.appleFamily = AppleDeviceFamily::iPhone;
    return row;
}

} // namespace obrisk::modeltest
