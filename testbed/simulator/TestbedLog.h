#pragma once

// A testbed device's log: one JSON object per line in the device's log file, written by the daemon
// and by app processes, read by the log stand-in as the log tool's ndjson style.
//
//   TestbedLog::append(device.logFile(), {.process = "/data/.../Notes.app/Notes", .pid = 42,
//                                         .level = "Default", .message = "Launched"});
//   std::string stamp = TestbedLog::timestamp(now);   // "2026-12-13 21:55:01.123456+0000"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct TestbedLogLine {
    std::string process; // the process image path
    int pid = 0;
    std::string level = "Default"; // Default, Info, Debug, Error, Fault
    std::string message;
    std::string subsystem;
    std::string category;
};

struct TestbedLog {
    // Local time with microseconds and the zone offset: yyyy-MM-dd HH:mm:ss.SSSSSSZ.
    static std::string timestamp(std::chrono::system_clock::time_point at);
    // Reads a timestamp written by timestamp(), or the whole-second form yyyy-MM-dd HH:mm:ss
    // (local time); nothing for anything else.
    static std::optional<std::chrono::system_clock::time_point> parseTime(const std::string& text);
    // One ndjson line (without its line end).
    static std::string line(const TestbedLogLine& entry, std::chrono::system_clock::time_point at);
    // Appends the line in one write, so writers of several processes never interleave inside a line.
    static void append(const std::filesystem::path& file, const TestbedLogLine& entry);
    // Lines stamped with their own times, appended together in one write.
    struct Stamped {
        TestbedLogLine entry;
        std::chrono::system_clock::time_point at;
    };
    static void append(const std::filesystem::path& file, const std::vector<Stamped>& entries);
};

} // namespace obrisk::testbed
