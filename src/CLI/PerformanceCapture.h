#pragma once

// `obrisk-devices performance capture`: the memory footprint of one simulator's or emulator's
// runtime read through the app at fixed moments after a warm-up, printed as one JSON report that
// holds the run's identity and the evidence of every sampling slot. Optionally it proves that a live
// performance profile stayed in force for the whole run, by observing it before and after.
//
//   auto capture = PerformanceCapture::parse(words);     // the words after "capture"; none: usage
//   int status = capture->run(client, PerformanceCapture::Context::process());
//
// Slots are timed against the capture's zero on the context's clock, so a slow reading never
// shifts the slots after it.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class CLIClient;
class Clock;

class PerformanceCapture {
public:
    // What a run reads and writes besides the client.
    struct Context {
        Clock& clock; // the capture's zero, slot sleeps, elapsed milliseconds
        std::function<std::string()> startedAt; // the wall-clock time, ISO 8601
        std::string host; // the machine's name and operating-system version
        std::string socketPath; // where a lost connection is looked for again
        std::ostream& out;
        std::ostream& err;

        // The live clock, UTC time, this machine and the standard streams.
        static Context process();
    };

    static constexpr std::string_view closedDuringCapture = "The Obrisk connection closed during capture.";

    std::string device;
    std::string profile;
    std::string runtime;
    std::string fixture;
    std::string target; // the device unless given
    std::optional<std::string> build;
    std::int64_t warmup = 180;
    std::int64_t interval = 5;
    std::int64_t samples = 8;
    bool processes = false;
    std::optional<std::string> verifyProfile; // lean, stock or applied

    // Nothing when the words break a rule (a usage error).
    static std::optional<PerformanceCapture> parse(const std::vector<std::string>& words);

    // Prints the report (when the run gets that far) and answers the exit status.
    int run(CLIClient& client, const Context& context) const;

    // One observation of the live profile: its identity, or an object with "error".
    JSONValue observeProfile(const std::string& profileName, CLIClient& client) const;

    std::int64_t toleranceMs() const { return interval == 1 ? 500 : 1000; }
    const char* measuringAction() const { return processes ? "measure-processes" : "measure"; }

private:
    // A slot's reading checked against what a complete footprint looks like; the failure text or
    // nothing, with the footprint when it passes.
    std::optional<std::string> checkReading(const JSONValue& result, std::int64_t& footprint) const;
};

} // namespace obrisk
