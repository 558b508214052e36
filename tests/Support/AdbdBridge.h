#pragma once

// What the host's own code needs to reach a testbed Android device through the real debug bridge:
// an adb of the test's own (the real one, pointed at the test's bridge server), a loop thread the
// host's coroutines run on, packages of the test's own, and tables of shell lines with what the
// device answers.
//
//   AdbdHarness device;
//   Tools tools(ToolPaths({{"OBRISK_ADB", bridgeScript(device, folder).string()}}, folder));
//   BridgeLoop loop;                                   // loop.io runs on a thread of its own
//   loop.outcome([&]() { return calls.listFiles(app, "docs"); });   // "ok" or "<kind>: <reason>"

#include "AdbdHarness.h"
#include "ApkManifest.h"
#include "BoundedWait.h"
#include "ControlOutcome.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

    // The task's result, run on the loop (within a bound a loaded machine keeps to).
    template <class Task>
    auto run(Task task) {
        using namespace std::chrono_literals;
        return obrisk::testing::settled(boost::asio::co_spawn(io, std::move(task), boost::asio::use_future),
                                        "the device's answer", 120s);
    }
    // "ok", or the error as "<kind>: <reason>".
    template <class Task>
    std::string outcome(Task task) {
        return obrisk::testing::controlOutcome([&] { run(std::move(task)); });
    }
};

// Installs a package of the test's own (debuggable when its manifest says so) through the bridge.
inline AdbdHarness::Ran installPackage(const AdbdHarness& device, const ApkManifest& manifest) {
    const std::filesystem::path apk = device.root().string() + "-" + manifest.package + ".apk";
    std::ofstream(apk, std::ios::binary) << makeApk(manifest);
    auto ran = device.adb({"-s", device.token(), "install", apk.string()});
    std::filesystem::remove(apk);
    return ran;
}

// One shell line and what the device answers: its status, its whole output and a part of its
// errors.
struct ShellCase {
    std::string command;
    int status;
    std::string out, err;
};

inline void checkShellCases(const AdbdHarness& device, const std::vector<ShellCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto ran = device.adb({"-s", device.token(), "shell", c.command});
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
    }
}

} // namespace obrisk::testbed
