/*
 * Times memory readings of one device against a fixed schedule and turns them into a single JSON
 * report. parse builds a capture from the command's words; run then greets the app, settles the
 * build ID, optionally observes the live profile, takes the readings slot by slot, observes the
 * profile again and prints. A failure before the first slot ends with exit status 1 and no report;
 * from the first slot on, failures are recorded and the report is still printed. The steps share
 * one client, whose receive timeout and connection state carry over from one step to the next.
 */
#include "CLI/PerformanceCapture.h"

#include "CLI/CLIClient.h"
#include "CLI/CLIText.h"
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "Runtime/Clock.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <iostream>
#include <map>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// For hello and the slot readings; a profile observation gets the longer limit below. The client
// keeps whichever was set last, so run has to put this one back after observing.
constexpr std::chrono::seconds captureReceiveTimeout{4};
constexpr std::chrono::seconds observationReceiveTimeout{20};

// The options that take a value. "--processes" stands alone and is matched before this list is
// consulted, so adding it here would have no effect.
constexpr std::array<std::string_view, 9> captureValueOptions{"--profile",  "--runtime", "--fixture",
                                                              "--target",   "--build",   "--warmup",
                                                              "--interval", "--samples", "--verify-profile"};

// Whole milliseconds since the capture's zero, with the fraction cut off: 180000.9 ms counts as
// 180000.
std::int64_t elapsedMs(const Clock& clock, Clock::TimePoint zero) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - zero).count();
}

// The "error" member is what marks a failed observation: the identities observeProfile builds on
// success never have one, and run tells the two apart by it. The report, when given, keeps the
// app's answer that was refused.
JSONValue captureError(std::string text, std::optional<JSONValue> report = std::nullopt) {
    JSONObject object{{"error", JSONValue(std::move(text))}};
    if (report) {
        object["report"] = std::move(*report);
    }
    return JSONValue(std::move(object));
}

} // namespace

PerformanceCapture::Context PerformanceCapture::Context::process() {
    std::string host;
    // The array starts zeroed and gethostname is given one byte less than its size, so the name is
    // terminated even when it is cut short.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0) {
        host = name.data();
    }
    utsname system{};
    if (::uname(&system) == 0) {
        host += " " + std::string(system.sysname) + " " + system.release;
    }
    // Handed over as a function, so the time is taken when run asks for it and not when the
    // context is built. The text is 20 characters long and fits the buffer.
    auto startedAt = [] {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        std::array<char, 32> text{};
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
        return std::string(text.data());
    };
    return Context{Clock::live(), startedAt, host, ControlSocketPath::current(), std::cout, std::cerr};
}

// The first word is the device and the rest are options in any order. Options are collected first
// and judged afterwards, because the rules for --target and --verify-profile depend on the kind of
// device.
std::optional<PerformanceCapture> PerformanceCapture::parse(const std::vector<std::string>& words) {
    // A bare "sim:" or "avd:" is four characters, so the length test asks for at least one
    // character after the prefix. The id itself is not checked further here.
    if (words.empty() || !(words[0].starts_with("sim:") || words[0].starts_with("avd:")) ||
        words[0].size() < 5) {
        return std::nullopt;
    }
    PerformanceCapture capture;
    capture.device = words[0];
    std::map<std::string, std::string, std::less<>> values;
    bool processesSeen = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--processes") {
            if (processesSeen) {
                return std::nullopt;
            }
            processesSeen = true;
            continue;
        }
        // An option in last place has no value to take and is refused before words[++i] could read
        // past the end.
        if (!isOneOfWords(word, captureValueOptions) || i + 1 >= words.size()) {
            return std::nullopt;
        }
        const std::string& value = words[++i];
        // Refusing a value that begins with "--" catches a forgotten one: in "--profile --runtime
        // x" the second word is not swallowed as the profile's name. emplace reports false for an
        // option already stored, so a repeat is refused too.
        if (value.starts_with("--") || isBlankText(value) || !values.emplace(word, value).second) {
            return std::nullopt;
        }
    }
    auto take = [&](std::string_view option) -> std::optional<std::string> {
        auto found = values.find(option);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    auto profile = take("--profile");
    auto runtime = take("--runtime");
    auto fixture = take("--fixture");
    if (!profile || !runtime || !fixture) {
        return std::nullopt;
    }
    capture.profile = *profile;
    capture.runtime = *runtime;
    capture.fixture = *fixture;
    // A simulator is always reported under its own id, so --target is a usage error there. For an
    // emulator it replaces the device id in the report's identity only; requests still go to
    // device.
    const bool simulator = capture.device.starts_with("sim:");
    capture.target = capture.device;
    if (auto target = take("--target")) {
        if (simulator) {
            return std::nullopt;
        }
        capture.target = *target;
    }
    capture.build = take("--build");
    // Ties an option to the field it sets and its limits, so the three numbers share one check. An
    // absent option leaves the field's default: with 180, 5 and 8 the last slot is at 180 + 7 * 5
    // = 215 seconds.
    struct Bounded {
        std::string_view option;
        std::int64_t& field;
        std::int64_t lo, hi;
    };
    for (Bounded bounded :
         {Bounded{"--warmup", capture.warmup, 0, 3600}, Bounded{"--interval", capture.interval, 1, 300},
          Bounded{"--samples", capture.samples, 5, 120}}) {
        if (auto text = take(bounded.option)) {
            auto number = wholeNumber(*text, bounded.lo, bounded.hi);
            if (!number) {
                return std::nullopt;
            }
            bounded.field = *number;
        }
    }
    // An emulator can only be asked for "applied", which is also the name observeProfile writes
    // into an emulator's identity without looking at its argument.
    if (auto verify = take("--verify-profile")) {
        if (!choiceFromRaw<ControlPerformanceProfile>(*verify) || (!simulator && *verify != "applied")) {
            return std::nullopt;
        }
        capture.verifyProfile = *verify;
    }
    capture.processes = processesSeen;
    return capture;
}

// Asks the app for the live state and reduces the answer to the few values that must stay equal
// over a run. Failures come back as a captureError object, not as an exception or an empty value.
// It leaves the client on the longer receive timeout.
JSONValue PerformanceCapture::observeProfile(const std::string& profileName, CLIClient& client) const {
    client.setReceiveTimeout(observationReceiveTimeout);
    const bool simulator = device.starts_with("sim:");
    JSONObject params{{"deviceId", JSONValue(device)}};
    if (simulator) {
        params["action"] = JSONValue("verify");
        params["profile"] = JSONValue(profileName);
    } else {
        // No profile is sent for an emulator; the guest's answer alone says whether it matches.
        params["action"] = JSONValue("guest-watch");
    }
    CLIClient::Outcome outcome = client.run("perfprobe", std::move(params));
    if (!outcome.succeeded) {
        return captureError(outcome.failure);
    }
    const JSONValue& result = outcome.result;
    const std::string pidKey = simulator ? "bootPID" : "frameworkPID";
    const std::string digestKey = simulator ? "policySHA256" : "receiptSHA256";
    const std::string* digest = textMember(result, digestKey);
    const JSONValue* pid = result[pidKey];
    std::optional<std::int64_t> pidValue = pid ? pid->asInt() : std::nullopt;
    // All of these must hold before the answer counts as an identity: the right device, "matches"
    // true, a positive pid and a digest that is not empty. A missing or mistyped member fails like
    // a wrong one.
    if (!hasText(result, "deviceId", device) || !isTrueMember(result, "matches") || !pidValue ||
        *pidValue <= 0 || !digest || digest->empty()) {
        return captureError("Could not verify the requested live profile on this build.", result);
    }
    if (simulator) {
        if (!hasText(result, "profile", profileName)) {
            return captureError("The simulator verified a different profile.", result);
        }
        // The pid and digest are kept beside the name so that a later observation differs when
        // either has changed, even if the profile matches again by then.
        return JSONValue::object(
            {{"profile", profileName}, {"bootPID", *pidValue}, {"policySHA256", *digest}});
    }
    const std::string* bootID = textMember(result, "bootId");
    if (!bootID || !canonicalUUID(*bootID)) {
        return captureError("The Android guest returned an invalid boot ID.", result);
    }
    return JSONValue::object({{"profile", "applied"},
                              {"bootId", *bootID},
                              {"frameworkPID", *pidValue},
                              {"receiptSHA256", *digest}});
}

// Returns the reason a reading is refused, or nothing. footprint is written only on success, so a
// caller must not use it when a text comes back.
std::optional<std::string> PerformanceCapture::checkReading(const JSONValue& result,
                                                            std::int64_t& footprint) const {
    static const std::string incomplete = "The runtime footprint was incomplete or unavailable.";
    const JSONValue* runtimeGroup = result["runtime"];
    const JSONValue* unavailable = runtimeGroup ? (*runtimeGroup)["unavailableProcesses"] : nullptr;
    const JSONValue* bytes = runtimeGroup ? (*runtimeGroup)["bytes"] : nullptr;
    std::optional<std::int64_t> bytesValue = bytes ? bytes->asInt() : std::nullopt;
    // asInt gives an optional, and an empty optional is unequal to 0, so an "unavailableProcesses"
    // that is not an integer fails just like a count above zero. One unavailable process is enough
    // to refuse the total, since the sum would then be too low.
    if (!hasText(result, "deviceId", device) || !hasText(result, "metric", "physicalFootprintBytes") ||
        !runtimeGroup || !runtimeGroup->asObject() || !unavailable || unavailable->asInt() != 0 ||
        !bytesValue || *bytesValue <= 0) {
        return incomplete;
    }
    // Checked only when details were asked for. The list must be as long as the stated count: 12
    // processes with 11 entries is refused, although the byte total passed.
    if (processes) {
        const JSONValue* details = (*runtimeGroup)["processDetails"];
        const JSONValue* count = (*runtimeGroup)["processes"];
        std::optional<std::int64_t> countValue = count ? count->asInt() : std::nullopt;
        if (!details || !details->asArray() || !countValue ||
            std::int64_t(details->asArray()->size()) != *countValue) {
            return "The runtime process details were incomplete or unavailable.";
        }
    }
    footprint = *bytesValue;
    return std::nullopt;
}

// Exit status 0 needs all slots read and, when asked for, an unchanged profile. The slots run one
// after another on the calling thread, sleeping in between.
int PerformanceCapture::run(CLIClient& client, const Context& context) const {
    client.setReceiveTimeout(captureReceiveTimeout);
    CLIClient::Outcome hello = client.run("hello", {});
    if (!hello.succeeded) {
        context.err << hello.failure << '\n';
        return 1;
    }
    const std::string* appBuild = textMember(hello.result, "build");
    std::string buildID;
    // A given build ID must agree with the one the app reports, so readings are not filed under
    // the wrong build. If the app reports none, the given one is taken as it is; with neither, the
    // capture stops.
    if (build) {
        if (appBuild && *appBuild != *build) {
            context.err << "The app reported build " << *appBuild << ". Capture stopped.\n";
            return 1;
        }
        buildID = *build;
    } else if (appBuild) {
        buildID = *appBuild;
    } else {
        context.err << "Pass --build with the exact app build ID for an unstamped build.\n";
        return 1;
    }

    // Kept whole for the comparison after the last slot.
    std::optional<JSONValue> before;
    if (verifyProfile) {
        before = observeProfile(*verifyProfile, client);
        if (const std::string* error = textMember(*before, "error")) {
            context.err << *error << '\n';
            return 1;
        }
    }

    // observeProfile may have raised the timeout; a slot reading must not wait that long.
    client.setReceiveTimeout(captureReceiveTimeout);
    JSONValue identity = JSONValue::object({{"host", context.host},
                                            {"target", target},
                                            {"runtime", runtime},
                                            {"build", buildID},
                                            {"fixture", fixture}});
    // Zero is taken after the first observation, so the warm-up counts from here and the time
    // spent on the checks above does not shorten it.
    const std::string startedAt = context.startedAt();
    const Clock::TimePoint zero = context.clock.now();
    const std::int64_t tolerance = toleranceMs();

    JSONArray observations;
    JSONArray readings;
    std::int64_t failures = 0;
    for (std::int64_t i = 0; i < samples; ++i) {
        // Computed from the index and not from the previous slot, so delays do not add up: with
        // the defaults, slot 3 is due at 180 + 3 * 5 = 195 seconds, or 195000 ms.
        const std::int64_t slotSeconds = warmup + i * interval;
        const std::int64_t slotMs = slotSeconds * 1000;
        JSONObject record{{"slot_seconds", JSONValue(slotSeconds)}};
        // Stays empty unless the reading passes all checks, and then appears as null in the
        // readings. The slot keeps its place there, so readings and observations have the same
        // length and order.
        std::optional<std::int64_t> footprint;
        auto fail = [&](std::string text) { record["failure"] = JSONValue(std::move(text)); };
        // Called on the spot: a return inside ends only this slot's attempt, and the counting and
        // storing below still run for it.
        [&] {
            // Reconnecting comes before the sleep, so the time it takes is drawn from the wait and
            // the slot stays where it was. If it fails, the slot ends without sleeping and the
            // next one tries again.
            if (client.connectionLost()) {
                if (!client.reconnectToPeer(captureReceiveTimeout, context.socketPath)) {
                    fail(std::string(closedDuringCapture));
                    return;
                }
                record["reconnected"] = JSONValue(true);
            }
            if (std::int64_t wait = slotMs - elapsedMs(context.clock, zero); wait > 0) {
                context.clock.sleepFor(std::chrono::milliseconds(wait));
            }
            const std::int64_t started = elapsedMs(context.clock, zero);
            record["started_ms"] = JSONValue(started);
            // No request is sent for a slot reached too late. With an interval of 5 the tolerance
            // is 1000 ms, so the slot at 180000 ms may start up to and including 181000.
            if (started > slotMs + tolerance) {
                fail("Missed the sampling window.");
                return;
            }
            CLIClient::Outcome reading =
                client.run("perfprobe", JSONObject{{"deviceId", JSONValue(device)},
                                                   {"action", JSONValue(measuringAction())}});
            const std::int64_t finished = elapsedMs(context.clock, zero);
            record["finished_ms"] = JSONValue(finished);
            if (!reading.succeeded) {
                fail(reading.failure);
                return;
            }
            // Stored before the checks below, so that a late or incomplete reading can still be
            // seen in the evidence beside its failure.
            record["sample"] = reading.result;
            // The finish is held to the same limit as the start, because a value that arrives
            // later no longer describes this slot's moment.
            if (finished > slotMs + tolerance) {
                fail("The reading finished after the sampling window.");
                return;
            }
            std::int64_t bytes = 0;
            if (auto shortfall = checkReading(reading.result, bytes)) {
                fail(*shortfall);
                return;
            }
            footprint = bytes;
        }();
        if (record.contains("failure")) {
            ++failures;
        }
        observations.push_back(JSONValue(std::move(record)));
        readings.push_back(
            JSONValue::object({{"slot_seconds", slotSeconds},
                               {"footprint_bytes", footprint ? JSONValue(*footprint) : JSONValue()}}));
    }

    JSONObject evidence{{"device_id", JSONValue(device)},
                        {"started_at", JSONValue(startedAt)},
                        {"warmup_seconds", JSONValue(warmup)},
                        {"interval_seconds", JSONValue(interval)},
                        {"tolerance_ms", JSONValue(tolerance)},
                        {"failures", JSONValue(failures)},
                        {"observations", JSONValue(std::move(observations))}};
    // Remains true when no profile check was asked for, so the exit status then depends on the
    // slots alone.
    bool profileHeld = true;
    if (verifyProfile) {
        JSONValue after;
        // The connection may have gone in the last slot, where no later slot would restore it. If
        // it cannot be restored, the error object takes the observation's place and differs from
        // before, so the run fails but still reports.
        if (client.connectionLost() && !client.reconnectToPeer(captureReceiveTimeout, context.socketPath)) {
            after = captureError("The Obrisk connection closed before the final profile check.");
        } else {
            after = observeProfile(*verifyProfile, client);
        }
        // Compares the whole identity. A second observation that succeeded with another pid, boot
        // ID or digest has no "error" text and gets the general message.
        if (after != *before) {
            const std::string* error = textMember(after, "error");
            context.err << (error ? *error : std::string("The profile or boot changed during capture."))
                        << '\n';
            profileHeld = false;
        }
        evidence["profile_observations"] = JSONValue::object({{"before", *before}, {"after", after}});
    }

    JSONValue report =
        JSONValue::object({{"run", JSONValue::object({{"identity", identity},
                                                      {"profile", profile},
                                                      {"readings", JSONValue(std::move(readings))}})},
                           {"evidence", JSONValue(std::move(evidence))}});
    // Printed whatever the outcome, so a failed run leaves its evidence; only the exit status
    // below tells success from failure.
    context.out << report.encoded() << '\n';
    context.out.flush();
    if (failures > 0 || !profileHeld) {
        return 1;
    }
    return 0;
}

} // namespace obrisk
