#pragma once

// What the host's own code needs to reach a testbed Android device through the real debug bridge:
// an adb of the test's own (the real one, pointed at the test's bridge server) and a loop thread
// the host's coroutines run on.
//
//   AdbdHarness device;
//   Tools tools(ToolPaths({{"OBRISK_ADB", bridgeScript(device, folder).string()}}, folder));
//   BridgeLoop loop;                                   // loop.io runs on a thread of its own

#include "AdbdHarness.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

namespace obrisk::testbed {

inline std::filesystem::path bridgeScript(const AdbdHarness& device, const std::filesystem::path& folder) {
    const std::filesystem::path adb = folder / "adb";
    {
        std::ofstream script(adb);
        script << "#!/bin/sh\n";
        for (const auto& [name, value] : device.environment()) {
            script << "export " << name << "='" << value << "'\n";
        }
        script << "exec /usr/bin/adb \"$@\"\n";
    }
    std::filesystem::permissions(adb, std::filesystem::perms::owner_all);
    return adb;
}

struct BridgeLoop {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~BridgeLoop() {
        guard.reset();
        thread.join();
    }
};

} // namespace obrisk::testbed
