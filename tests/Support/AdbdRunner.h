#pragma once

// The testbed device's bridge for the host's coroutines: each run waits for a child process, so it
// runs on the blocking pool and the coroutine awaits it.
//
//   AdbdHarness::Ran ran = co_await awaitAdb(device, {"-s", device.token(), "reverse", "--list"});
//   ADBReverse reverse(pool.executor(), device.token(), adbdRunner(device));

#include "AdbdHarness.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "Runtime/Offload.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk::testbed {

inline boost::asio::awaitable<AdbdHarness::Ran>
awaitAdb(const AdbdHarness& device, std::vector<std::string> arguments, double timeout = 30) {
    std::function<AdbdHarness::Ran()> run = [&device, arguments = std::move(arguments), timeout] {
        return device.adb(arguments, timeout);
    };
    co_return co_await offload(std::move(run), "test.adb");
}

// A runner that fails with the exit status and the error stream of a run that did not succeed.
inline ADBReverse::Runner adbdRunner(const AdbdHarness& device, double timeout = 30) {
    return [&device, timeout](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
        AdbdHarness::Ran ran = co_await awaitAdb(device, std::move(arguments), timeout);
        if (ran.status != 0) {
            throw std::runtime_error("adb exited " + std::to_string(ran.status) + ": " + ran.err);
        }
        co_return ran.out;
    };
}

} // namespace obrisk::testbed
