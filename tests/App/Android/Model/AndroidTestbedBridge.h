#pragma once

// The app's Android makers against the testbed Android device: an adb of the test's own (the real
// one, pointed at the test's bridge server, on which an emulator's serial reaches the testbed device
// too, as an emulator's bridge side), and the makers' options with the agent's files the build
// placed beside the app.

#include "AdbdHarness.h"
#include "App/Android/AndroidBackendMakers.h"
#include "Devices/Common/ConnectionLog.h"
#include "Runtime/Clock.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace obrisk::test {

inline constexpr const char* testbedEmulatorSerial = "emulator-5554";

// Writes the bridge script to `adb`.
inline void writeTestbedBridge(const testbed::AdbdHarness& device, const std::filesystem::path& adb) {
    std::filesystem::create_directories(adb.parent_path());
    std::ofstream script(adb);
    script << "#!/bin/sh\n";
    for (const auto& [name, value] : device.environment()) {
        script << "export " << name << "='" << value << "'\n";
    }
    script << "for word do\n  shift\n  [ \"$word\" = " << testbedEmulatorSerial << " ] && word='"
           << device.token() << "'\n  set -- \"$@\" \"$word\"\ndone\nexec /usr/bin/adb \"$@\"\n";
    script.close();
    ::chmod(adb.c_str(), 0755);
}

// The makers' options for the test's bridge and routes, on the live clock (the agent's waits are
// real), with the agent's files from the build.
inline AndroidBackendOptions testbedAndroidOptions(MainExecutor& main, Tools& tools, AdbRoutes& routes,
                                                   std::shared_ptr<ConnectionLog> log) {
    return AndroidBackendOptions{.main = &main,
                                 .tools = &tools,
                                 .routes = &routes,
                                 .connectionLog = std::move(log),
                                 .resources = std::filesystem::path(OBRISK_BIN_DIR) / "resources",
                                 .emulatorDiscovery = std::nullopt,
                                 .clock = &Clock::live()};
}

} // namespace obrisk::test
