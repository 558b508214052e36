#pragma once

// `obrisk-devices performance watch`: keeps simulators and emulators under observation and reports,
// one JSON line at a time, whether each still runs the Lean profile applied to it ("matched"), has
// drifted ("drift"), was put back ("applied", "restored"), or cannot be checked ("denied",
// "deferred"). With --apply it repairs drift where that is safe, through the same preview-then-apply
// exchange a person would use. The targets are named on the command line, or are the members of one
// simulator device set whose folder is watched for changes.
//
//   auto watch = PerformanceWatch::parse(words);         // the words after "watch"; none: usage
//   int status = watch->run(client, PerformanceWatch::Context::process());
//
// A line is written only when a target's observation changed (an "applied" one every time), and
// each line is flushed at once so that a reader sees it live.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class CLIClient;
class Clock;

class PerformanceWatch {
public:
    struct Context {
        Clock& clock; // sleeps between passes, and the folder watch's settle window
        std::ostream& out;

        static Context process();
    };

    std::vector<std::string> targets; // "sim:<UPPER-CASE UUID>" or "avd:<name>"
    std::optional<std::string> setPath;
    std::optional<JSONValue> required; // an array of capability ids
    std::int64_t interval = 5;
    bool apply = false;
    bool once = false;

    // Nothing when the words break a rule (a usage error).
    static std::optional<PerformanceWatch> parse(const std::vector<std::string>& words);

    // Runs passes until an exit condition and answers the exit status.
    int run(CLIClient& client, const Context& context) const;

    // One target's observation: at least "deviceId" and "state".
    JSONValue checkSimulator(const std::string& target, CLIClient& client, const JSONObject& scope) const;
    JSONValue checkAndroid(const std::string& target, CLIClient& client) const;

    // The observation of a target whose check could not be made.
    static JSONValue failed(const std::string& target, const std::string& text);
    static void emit(std::ostream& out, const JSONValue& line);

private:
    // The parameters of one simulator call: the target, Lean, the capability ids and the set.
    JSONObject simulatorCall(const std::string& target, const char* action, const JSONObject& scope) const;
};

} // namespace obrisk
