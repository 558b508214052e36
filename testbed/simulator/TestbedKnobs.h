#pragma once

// Knobs a test sets on a whole device set, in <set>/knobs.json: a simctl call that hangs or fails
// with a chosen status and output, devices that boot with accessibility not yet loaded, and devices
// whose every frame takes a while to draw (a slow or loaded machine).
//
//   {"accessibilityUnloaded": true, "drawSeconds": 0.8,
//    "calls": {"boot": {"hangSeconds": 300}, "launch": {"status": 7, "stderr": "Launch failed."}}}
//
// A missing or unreadable file means no knobs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace obrisk::testbed {

struct TestbedKnobs {
    struct Call {
        std::optional<double> hangSeconds;
        std::optional<int> status;
        std::string standardOutput;
        std::string standardError;
    };

    bool accessibilityUnloaded = false;
    // Read when the device boots: the daemon's loop stands still this long after drawing each frame.
    double drawSeconds = 0;
    // By simctl subcommand ("boot", "launch", ...; "spawn" for every guest command).
    std::map<std::string, Call> calls;

    static TestbedKnobs read(const std::filesystem::path& deviceSet);
    void write(const std::filesystem::path& deviceSet) const;
};

} // namespace obrisk::testbed
