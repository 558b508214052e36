#pragma once

// A copy of the tests' fixture Gradle project whose wrapper floods its output before it builds,
// for the build-flood benchmarks, and the same wrapper's output read by `wc -l` as their peer.
// The copy is a private folder that goes with its owner. Needs OBRISK_SOURCE_DIR defined by the
// benchmark's target.
//
//   static const obrisk::PrivateFolder project = gradleFloodProject::make("flood", awkProgram);

#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gradleFloodProject {

inline void script(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0755);
}

// `awkProgram` prints the flood; the fixture's own wrapper then builds. The SDK's build tools are
// Debian's aapt2.
inline obrisk::PrivateFolder make(const std::string& name, const std::string& awkProgram) {
    namespace fs = std::filesystem;
    obrisk::PrivateFolder made(name);
    const fs::path& folder = made.path();
    fs::copy(fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures/GradleShop", folder,
             fs::copy_options::recursive);
    fs::rename(folder / "gradlew", folder / "gradlew-build");
    script(folder / "gradlew",
           "#!/bin/sh\nawk '" + awkProgram + "'\nexec \"$(dirname \"$0\")/gradlew-build\" \"$@\"\n");
    fs::create_directories(folder / "sdk/build-tools/debian");
    fs::create_symlink("/usr/bin/aapt2", folder / "sdk/build-tools/debian/aapt2");
    return made;
}

inline long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline void wcOver(benchmark::State& state, const std::filesystem::path& project) {
    const std::string command =
        "'" + (project / "gradlew").string() + "' :app:assembleDebug | wc -l > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the wrapper failed");
            return;
        }
    }
}

} // namespace gradleFloodProject
