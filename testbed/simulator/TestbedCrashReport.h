#pragma once

// The testbed simulator's crash reporter: when an app on the testbed phone crashes, a report in
// the form the host's crash reporter writes (a JSON header line, then the JSON body with the
// process path, name and bundle) is left in the host's crash report folder, named
// "<process>-<yyyy-mm-dd-hhmmss>.ips" (a number added when that name is taken).
//
//   TestbedCrash crash{.processPath = app.executablePath(), .processName = "Alerts",
//                      .bundleID = "local.obrisk.testbed.Alerts", .pid = 4242, .reason = "Crash button"};
//   std::filesystem::path written = TestbedCrashReport::write(TestbedCrashReport::folder(), crash);
//
// Blocking file work; throws std::system_error. Light header.

#include <chrono>
#include <filesystem>
#include <string>

namespace obrisk::testbed {

struct TestbedCrash {
    std::filesystem::path processPath;
    std::string processName;
    std::string bundleID;
    std::string version = "1.0";
    int pid = 0;
    std::string reason;
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
};

struct TestbedCrashReport {
    // OBRISK_TESTBED_CRASH_REPORTS when it names an absolute folder, else the host's crash report
    // folder (Paths::crashReports()).
    static std::filesystem::path folder();
    // The report's whole text.
    static std::string text(const TestbedCrash& crash);
    // Writes it atomically into `folder` (made when missing); the file written.
    static std::filesystem::path write(const std::filesystem::path& folder, const TestbedCrash& crash);
};

} // namespace obrisk::testbed
