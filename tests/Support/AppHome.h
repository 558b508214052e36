#pragma once

// A private home for one app process and its clients: settings, data (the reservation store and the
// control socket), caches and a runtime folder, removed when it goes. The environment passes the
// sanitizers' options on and keeps the desktop libraries' own caches out of the leak report.
//
//   AppHome home;
//   auto environment = home.environment();     // HOME, XDG_*, PATH, no Android SDK, sanitizer options
//   environment["QT_QPA_PLATFORM"] = "offscreen";

#include "Runtime/ProcessSweep.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <stdlib.h>

namespace obrisk::testing {

struct AppHome {
    AppHome() {
        char name[] = "/tmp/obrisk-app.XXXXXX";
        root = ::mkdtemp(name);
        for (const char* sub : {"config", "data", "runtime", "cache"}) {
            std::filesystem::create_directories(root / sub);
        }
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        // The desktop's own libraries keep caches for the life of the process, and the HEVC encoder
        // library a recording loads keeps a few small allocations the same way; they are not ours.
        std::FILE* file = std::fopen((root / "lsan.supp").c_str(), "w");
        std::fputs("leak:libdbus-1\nleak:libfontconfig\nleak:libx265.so\n", file);
        std::fclose(file);
    }
    ~AppHome() {
        // What the app started and told to quit (an emulator, a debug bridge's server) ends on its
        // own time, and one still on its way out writes into the home while it is removed, which
        // stops at the first folder that changes under it: whatever still lives here ends first.
        endProcessesWith("HOME=" + root.string(), std::chrono::seconds(30));
        showCrashReports();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    AppHome(const AppHome&) = delete;
    AppHome& operator=(const AppHome&) = delete;

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> values{
            {"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"},
            // For the app's processes, no Android SDK, so no debug bridge of the machine's: its adb
            // would start the default server and leave it running. A test that drives Android names
            // its own bridge.
            {"ANDROID_HOME", (root / "no-sdk").string()},
        };
        values["LSAN_OPTIONS"] = "suppressions=" + (root / "lsan.supp").string();
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(passed)) {
                values[passed] = value;
            }
        }
        return values;
    }

    // Makes this process's own folders (HOME and XDG_*) this home's, before anything reads them.
    void adoptFolders() const {
        for (const auto& [name, value] : environment()) {
            if (name.starts_with("XDG_") || name == "HOME") {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }

    std::filesystem::path root;

private:
    // A report the app's crash handler left here is the only account of where a crash came from
    // (an optimized build's app has no sanitizer to say): it goes into the test's output before
    // the home is removed.
    void showCrashReports() const {
        std::error_code failed;
        for (std::filesystem::directory_iterator entry(root / "data" / "Obrisk" / "CrashReports", failed),
             end;
             !failed && entry != end; entry.increment(failed)) {
            if (entry->path().extension() != ".crash") {
                continue;
            }
            std::ifstream file(entry->path());
            const std::string report{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            std::fprintf(stderr, "The app left a crash report, %s:\n%s\n", entry->path().filename().c_str(),
                         report.c_str());
        }
    }
};

} // namespace obrisk::testing
