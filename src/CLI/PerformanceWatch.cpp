/*
 * Checks the performance profile of devices in passes, or just once, and prints a JSON line when a
 * device's outcome changes. run takes its targets from the command's words, or lists a simulator
 * device set anew at the start of a pass, and hands them to checkSimulator or checkAndroid. Both
 * read the state first, change it only with --apply, send back the "expect" value the app gave
 * them, and read again to choose between applied and drift. What was last printed and who was
 * denied is held in run between passes; the checks keep nothing themselves.
 */
#include "CLI/PerformanceWatch.h"

#include "CLI/CLIClient.h"
#include "CLI/CLIText.h"
#include "CLI/DeviceSetChanges.h"
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "Runtime/Clock.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace obrisk {

namespace {

// An AVD name as the watch accepts it: 1 to 100 bytes of letters and digits of any script, ".", "_"
// and "-", not beginning with "-" or ".".
bool isWatchAVDName(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '-' || name.front() == '.') {
        return false;
    }
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    // Walks code points, not bytes: U8_NEXT moves offset past one character and sets c negative
    // when the bytes are not valid UTF-8. A two-byte letter therefore counts twice towards the
    // limit of 100 but is tested once.
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(name.data(), offset, length, c);
        if (c < 0) {
            return false;
        }
        // Combining marks are neither letters nor digits to ICU, so an accented letter passes as
        // one code point but not as a base letter followed by a mark.
        if (!(u_isalpha(c) || u_isdigit(c) || c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// A target word in its stored form: simulator ids with the UUID upper-cased.
std::optional<std::string> watchTarget(std::string_view word) {
    // parse looks for duplicates in this stored form, so the same UUID in upper and lower case is
    // one target given twice.
    if (word.starts_with("sim:")) {
        auto uuid = canonicalUUID(word.substr(4));
        return uuid ? std::optional<std::string>("sim:" + *uuid) : std::nullopt;
    }
    if (word.starts_with("avd:") && isWatchAVDName(word.substr(4))) {
        return std::string(word);
    }
    return std::nullopt;
}

// Accepts an array of 1 to 32 strings, each of 1 to 64 bytes. An empty list is refused, so leaving
// the option out is the only way to require nothing.
bool isCapabilityList(const JSONValue& value) {
    const JSONArray* ids = value.asArray();
    if (!ids || ids->empty() || ids->size() > 32) {
        return false;
    }
    return std::all_of(ids->begin(), ids->end(), [](const JSONValue& id) {
        const std::string* text = id.asString();
        return text && !text->empty() && text->size() <= 64;
    });
}

// Unexpectedly disabled services or blocked features: drift that is never repaired automatically.
bool holdsUnsafeDrift(const JSONValue& side) {
    for (std::string_view key : {"unexpected_disabled", "blocked_features"}) {
        const JSONValue* member = side[key];
        // An absent member means no such drift. One that is present but not an array counts as
        // unsafe, so an answer that cannot be understood stops the repair instead of allowing it.
        if (member && (!member->asArray() || !member->asArray()->empty())) {
            return true;
        }
    }
    return false;
}

bool isArrayMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member && member->asArray();
}

// Tells a member that is false from one that is missing or of another type, which isTrueMember
// alone would treat alike.
bool isBoolMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member && member->asBool().has_value();
}

// A line about the device set as a whole; it carries "setPath" where a device's line has
// "deviceId", which lets a reader tell them apart.
JSONValue setLine(const std::string& path, std::string state,
                  std::optional<std::string> error = std::nullopt) {
    JSONObject line{{"setPath", JSONValue(path)}, {"state", JSONValue(std::move(state))}};
    if (error) {
        line["error"] = JSONValue(std::move(*error));
    }
    return JSONValue(std::move(line));
}

JSONValue observation(const std::string& target, std::string state, JSONValue verification) {
    return JSONValue::object(
        {{"deviceId", target}, {"state", std::move(state)}, {"verification", std::move(verification)}});
}

} // namespace

PerformanceWatch::Context PerformanceWatch::Context::process() {
    return Context{Clock::live(), std::cout};
}

// Words starting with "--" are options and all others are targets, in any order. Rules that
// involve several words wait until the loop has seen them all.
std::optional<PerformanceWatch> PerformanceWatch::parse(const std::vector<std::string>& words) {
    PerformanceWatch watch;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!word.starts_with("--")) {
            auto target = watchTarget(word);
            if (!target ||
                std::find(watch.targets.begin(), watch.targets.end(), *target) != watch.targets.end()) {
                return std::nullopt;
            }
            watch.targets.push_back(*target);
            continue;
        }
        // Covers flags as well as options with values, so a second --apply is a usage error too.
        if (!seen.insert(word).second) {
            return std::nullopt;
        }
        if (word == "--apply" || word == "--once") {
            (word == "--apply" ? watch.apply : watch.once) = true;
            continue;
        }
        if ((word != "--set" && word != "--required" && word != "--interval") || i + 1 >= words.size()) {
            return std::nullopt;
        }
        const std::string& value = words[++i];
        if (word == "--set") {
            // The path must be absolute, so its meaning does not hang on a working directory, and
            // at most 1024 bytes long.
            if (!value.starts_with("/") || value.size() > 1024) {
                return std::nullopt;
            }
            watch.setPath = value;
        } else if (word == "--required") {
            // The value is JSON text such as ["a","b"]. Text that does not parse throws, and the
            // catch turns that into the same usage error as a list that breaks the limits.
            try {
                JSONValue ids = JSONValue::parse(value);
                if (!isCapabilityList(ids)) {
                    return std::nullopt;
                }
                watch.required = std::move(ids);
            } catch (const JSONParseError&) {
                return std::nullopt;
            }
        } else {
            auto interval = wholeNumber(value, 2, 300);
            if (!interval) {
                return std::nullopt;
            }
            watch.interval = *interval;
        }
    }
    // Exactly one source of devices is allowed. With neither, both sides are true; with both, both
    // are false; either way they are equal and the words are refused.
    if (watch.targets.empty() == !watch.setPath) {
        return std::nullopt;
    }
    // Required capabilities are sent only in simulator calls, so an "avd:" target would silently
    // ignore them. A device set needs no test here because run accepts only "sim:" members.
    if (watch.required && !watch.setPath &&
        !std::all_of(watch.targets.begin(), watch.targets.end(),
                     [](const std::string& target) { return target.starts_with("sim:"); })) {
        return std::nullopt;
    }
    return watch;
}

// The state decides what happens next: a text starting with "notGranted:" gives "denied", and run
// then leaves the device alone, while "deferred" is tried again on the next pass.
JSONValue PerformanceWatch::failed(const std::string& target, const std::string& text) {
    return JSONValue::object({{"deviceId", target},
                              {"state", text.starts_with("notGranted:") ? "denied" : "deferred"},
                              {"error", text}});
}

// Flushed line by line, since a watch can run for a long time and a program reading through a pipe
// would otherwise see nothing until the buffer filled.
void PerformanceWatch::emit(std::ostream& out, const JSONValue& line) {
    out << line.encoded() << '\n';
    out.flush();
}

// Starts from the scope, which is empty for targets given by name and holds the set's path and
// identity otherwise. The same profile and required list go into the verify, preview and apply
// calls, so they are all judged by one measure.
JSONObject PerformanceWatch::simulatorCall(const std::string& target, const char* action,
                                           const JSONObject& scope) const {
    JSONObject params = scope;
    params["deviceId"] = JSONValue(target);
    params["profile"] = JSONValue("lean");
    params["action"] = JSONValue(action);
    if (required) {
        params["required"] = *required;
    }
    return params;
}

// Verifies, and if a repair is allowed goes on to preview, apply and a second verify. Any call
// that fails ends the check with a failed line, so a device is never reported as applied without
// the second verify.
JSONValue PerformanceWatch::checkSimulator(const std::string& target, CLIClient& client,
                                           const JSONObject& scope) const {
    CLIClient::Outcome verified = client.run("perfprobe", simulatorCall(target, "verify", scope));
    if (!verified.succeeded) {
        return failed(target, verified.failure);
    }
    const JSONValue& report = verified.result;
    const JSONValue* saved = report["saved"];
    const JSONValue* live = report["live"];
    // "live" may be null but not absent: null is how the report says there is no live side, and
    // the choice between the offline and live actions below rests on it.
    if (!hasText(report, "deviceId", target) || !isBoolMember(report, "matches") || !saved ||
        !saved->asObject() || !live || !(live->asObject() || live->isNull())) {
        return failed(target, "Invalid simulator verification report.");
    }
    if (isTrueMember(report, "matches")) {
        return observation(target, "matched", report);
    }
    // Unsafe drift on either the saved or the live side blocks the repair of both. The drift is
    // still reported, with the full verification, as it is without --apply.
    if (!apply || holdsUnsafeDrift(*saved) || (live->asObject() && holdsUnsafeDrift(*live))) {
        return observation(target, "drift", report);
    }

    // Fixed once from the first report, so the preview and the apply that follow address the same
    // side.
    const bool offline = live->isNull();
    JSONObject previewCall = simulatorCall(target, offline ? "preview" : "preview-live", scope);
    previewCall["reconcile"] = JSONValue(true);
    CLIClient::Outcome previewed = client.run("perfprobe", std::move(previewCall));
    if (!previewed.succeeded) {
        return failed(target, previewed.failure);
    }
    const std::string* expect = textMember(previewed.result, "expect");
    const JSONValue* changes = previewed.result["changes"];
    // With no "expect" there is nothing to tie the apply to, and with no changes there is nothing
    // to apply even though verify saw drift. Both count as a change in between, and the device is
    // tried again on the next pass.
    if (!expect || !changes || !changes->asObject() || changes->asObject()->empty()) {
        return failed(target, "The profile changed while preparing reconciliation. Verify it again.");
    }
    JSONArray changedServices;
    for (const auto& [label, change] : *changes->asObject()) {
        changedServices.push_back(JSONValue(label));
    }
    // Sorted so that the printed order does not depend on how the object is walked. The
    // dereferences hold because the entries were all built from strings just above.
    std::sort(changedServices.begin(), changedServices.end(),
              [](const JSONValue& a, const JSONValue& b) { return *a.asString() < *b.asString(); });

    JSONObject applyCall = simulatorCall(target, offline ? "apply" : "apply-live", scope);
    applyCall["reconcile"] = JSONValue(true);
    // Hands back the value from the preview, which ties this apply to the changes that were listed
    // there.
    applyCall["expect"] = JSONValue(*expect);
    CLIClient::Outcome applied = client.run("perfprobe", std::move(applyCall));
    if (!applied.succeeded) {
        return failed(target, applied.failure);
    }
    // An apply that succeeded is not taken as proof; the state printed comes from this fresh
    // report and can still be "drift".
    CLIClient::Outcome again = client.run("perfprobe", simulatorCall(target, "verify", scope));
    if (!again.succeeded) {
        return failed(target, again.failure);
    }
    JSONValue line =
        observation(target, isTrueMember(again.result, "matches") ? "applied" : "drift", again.result);
    (*line.asObject())["application"] = applied.result;
    (*line.asObject())["changedServices"] = JSONValue(std::move(changedServices));
    return line;
}

// The emulator's counterpart of checkSimulator. There is no separate preview: the first
// guest-watch answer already carries the pending changes and the "expect" value.
JSONValue PerformanceWatch::checkAndroid(const std::string& target, CLIClient& client) const {
    auto watchCall = [&] {
        return client.run("perfprobe",
                          JSONObject{{"deviceId", JSONValue(target)}, {"action", JSONValue("guest-watch")}});
    };
    CLIClient::Outcome watched = watchCall();
    if (!watched.succeeded) {
        return failed(target, watched.failure);
    }
    const JSONValue& report = watched.result;
    const std::string* bootID = textMember(report, "bootId");
    // Types are checked up front because the code below dereferences "conflicts" and "changes" as
    // arrays without testing them again.
    if (!hasText(report, "deviceId", target) || !bootID || !isBoolMember(report, "matches") ||
        !isBoolMember(report, "restored") || !isArrayMember(report, "changes") ||
        !isArrayMember(report, "conflicts")) {
        return failed(target, "Invalid Android guest settings report.");
    }
    // "restored" is looked at first and wins when both flags are true. Only "drift" can lead to a
    // repair, so restored settings are never applied again by the watch.
    std::string state = isTrueMember(report, "restored")  ? "restored"
                        : isTrueMember(report, "matches") ? "matched"
                                                          : "drift";
    const std::string* expect = textMember(report, "expect");
    // A repair needs --apply, no conflicts, at least one pending change and an "expect" value. If
    // one of these is missing the drift is only reported.
    if (state != "drift" || !apply || !report["conflicts"]->asArray()->empty() ||
        report["changes"]->asArray()->empty() || !expect) {
        return observation(target, std::move(state), report);
    }

    CLIClient::Outcome reconciled =
        client.run("perfprobe", JSONObject{{"deviceId", JSONValue(target)},
                                           {"action", JSONValue("guest-reconcile")},
                                           {"expect", JSONValue(*expect)}});
    if (!reconciled.succeeded) {
        return failed(target, reconciled.failure);
    }
    if (!hasText(reconciled.result, "deviceId", target) || !isTrueMember(reconciled.result, "applied")) {
        return failed(target, "Invalid Android guest reconciliation response.");
    }
    CLIClient::Outcome again = watchCall();
    if (!again.succeeded) {
        return failed(target, again.failure);
    }
    // The boot ID must equal the one from the first report. If the guest restarted in between,
    // this answer describes another boot and cannot confirm the repair.
    if (!hasText(again.result, "deviceId", target) || !hasText(again.result, "bootId", *bootID) ||
        !isBoolMember(again.result, "matches")) {
        return failed(target, "The Android guest changed before reconciliation could be verified.");
    }
    // The state is taken from the second report, but "changedSettings" comes from the first, since
    // that is where the changes still to be made were listed.
    JSONValue line =
        observation(target, isTrueMember(again.result, "matches") ? "applied" : "drift", again.result);
    (*line.asObject())["application"] = reconciled.result;
    (*line.asObject())["changedSettings"] = *report["changes"];
    return line;
}

// Runs passes until an ending condition is met. A device that fails only gets its own line, but a
// set that cannot be listed, is malformed or has changed identity ends the watch with status 1, as
// does a lost connection.
int PerformanceWatch::run(CLIClient& client, const Context& context) const {
    std::map<std::string, JSONValue> last;
    std::set<std::string> denied;
    std::optional<JSONObject> scope;
    bool emptyShown = false;
    std::unique_ptr<DeviceSetChanges> changes;
    bool firstPass = true;
    for (;;) {
        std::vector<std::string> passTargets = targets;
        JSONObject scopeParams;
        // Listed again in each pass, so simulators added to or removed from the set are noticed
        // without a restart.
        if (setPath) {
            CLIClient::Outcome listed = client.run(
                "perfprobe", JSONObject{{"action", JSONValue("set-list")}, {"setPath", JSONValue(*setPath)}});
            if (!listed.succeeded) {
                emit(context.out, setLine(*setPath, "deferred", listed.failure));
                return 1;
            }
            const std::string* identity = textMember(listed.result, "setIdentity");
            const std::string* reported = textMember(listed.result, "setPath");
            const JSONValue* devices = listed.result["devices"];
            if (!identity || !reported || !devices || !devices->asArray()) {
                emit(context.out, setLine(*setPath, "deferred", "Invalid simulator device set inventory."));
                return 1;
            }
            // Built from the path the app reported, not the one typed. If the path stays the same
            // but the identity differs from the previous pass, this is another set, and the watch
            // stops before checking or changing its devices.
            JSONObject newScope{{"setPath", JSONValue(*reported)}, {"setIdentity", JSONValue(*identity)}};
            if (scope && *scope != newScope) {
                emit(context.out,
                     setLine(*setPath, "deferred", "The enrolled simulator device set changed."));
                return 1;
            }
            scope = newScope;
            // Opened only once and not for --once, which never waits. When nothing is opened, the
            // loop falls back to plain sleeping.
            if (firstPass && !once) {
                changes = DeviceSetChanges::open(*reported, context.clock);
            }
            std::vector<std::string> members;
            for (const JSONValue& entry : *devices->asArray()) {
                const std::string* id = textMember(entry, "deviceId");
                // The whole listing is refused for one bad or repeated id, before any device in it
                // is touched.
                if (!id || std::find(members.begin(), members.end(), *id) != members.end() ||
                    !id->starts_with("sim:") || !canonicalUUID(std::string_view(*id).substr(4))) {
                    emit(context.out, setLine(*reported, "deferred", "Invalid simulator membership."));
                    return 1;
                }
                members.push_back(*id);
            }
            if (members.empty()) {
                // Printed once for a stretch of emptiness; the flag is reset when members appear,
                // so a set that empties again is announced again.
                if (!emptyShown) {
                    emit(context.out, setLine(*reported, "empty"));
                    emptyShown = true;
                }
            } else {
                emptyShown = false;
            }
            // The keys of last are the devices already reported on, denied ones included. On the
            // first pass there are none, so a set with members counts as changed.
            std::set<std::string> memberSet(members.begin(), members.end());
            std::set<std::string> observed;
            for (const auto& [target, line] : last) {
                observed.insert(target);
            }
            if (memberSet != observed && changes) {
                changes->clearSettle();
            }
            // Devices that left are forgotten in both places. One that comes back is asked again
            // even if it was denied before, and its line is printed even if it reads as it did.
            std::erase_if(denied, [&](const std::string& target) { return !memberSet.contains(target); });
            std::erase_if(last, [&](const auto& entry) { return !memberSet.contains(entry.first); });
            passTargets = std::move(members);
            scopeParams = newScope;
        }

        bool allGood = true;
        int checked = 0;
        for (const std::string& target : passTargets) {
            if (denied.contains(target)) {
                continue;
            }
            JSONValue line = target.starts_with("avd:") ? checkAndroid(target, client)
                                                        : checkSimulator(target, client, scopeParams);
            ++checked;
            // The dereference relies on failed and observation, the only makers of these lines,
            // both writing a "state" text.
            const std::string state = *textMember(line, "state");
            allGood = allGood && (state == "matched" || state == "applied");
            if (state == "denied") {
                denied.insert(target);
            }
            auto previous = last.find(target);
            // Compares the whole line, so a change inside the verification is printed even when
            // the state is the same. "applied" is printed each time, because two equal repairs are
            // still two events.
            if (previous == last.end() || previous->second != line || state == "applied") {
                emit(context.out, line);
                last[target] = line;
            }
            // Tested after the line is printed, so the failure that revealed the loss is still
            // shown.
            if (client.connectionLost()) {
                return 1;
            }
        }
        firstPass = false;
        if (once) {
            // Having checked nothing is not success: an empty set gives status 1 although no
            // device failed.
            return allGood && checked > 0 ? 0 : 1;
        }
        // Once all named targets are denied, no later pass would check anything. A device set goes
        // on, since new members may still join it.
        if (!setPath && std::all_of(targets.begin(), targets.end(),
                                    [&](const std::string& target) { return denied.contains(target); })) {
            return 1;
        }
        // Either way the interval, 2 to 300 seconds when given, is passed as the time to wait
        // before the next pass.
        if (changes) {
            changes->wait(std::chrono::seconds(interval));
        } else {
            context.clock.sleepFor(std::chrono::seconds(interval));
        }
    }
}

} // namespace obrisk
