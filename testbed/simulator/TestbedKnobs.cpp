/*
 * Converts the test settings of a device set to and from JSON. Reading is lenient and falls back
 * to defaults, because a broken settings file must not stop the caller; writing leaves out most
 * values that equal their defaults, which reading then restores.
 */
#include "TestbedKnobs.h"

#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <algorithm>

namespace obrisk::testbed {

// Absent, unreadable and unparsable files all end in the same default knobs, without an exception
// for the caller.
TestbedKnobs TestbedKnobs::read(const std::filesystem::path& deviceSet) {
    TestbedKnobs knobs;
    std::optional<std::string> text;
    try {
        text = readWholeFile(deviceSet / "knobs.json");
    } catch (const std::exception&) {
        return knobs;
    }
    if (!text) {
        return knobs;
    }
    JSONValue root;
    try {
        root = JSONValue::parse(*text);
    } catch (const std::exception&) {
        return knobs;
    }
    if (const JSONValue* unloaded = root["accessibilityUnloaded"]) {
        knobs.accessibilityUnloaded = unloaded->asBool().value_or(false);
    }
    if (const JSONValue* draw = root["drawSeconds"]) {
        // A value that is not a number counts as 0, and the rest is held between 0 and 10 seconds:
        // 0.8 stays 0.8, 25 becomes 10, -1 becomes 0.
        knobs.drawSeconds = std::clamp(draw->asDouble().value_or(0), 0.0, 10.0);
    }
    const JSONValue* calls = root["calls"];
    // The two settings read above are kept even when there is no usable table of calls.
    if (!calls || !calls->asObject()) {
        return knobs;
    }
    for (const auto& [name, value] : *calls->asObject()) {
        // Starts empty for each name, so a field that is missing or of the wrong type stays unset
        // without affecting its neighbours.
        Call call;
        if (const JSONValue* hang = value["hangSeconds"]) {
            call.hangSeconds = hang->asDouble();
        }
        if (const JSONValue* status = value["status"]) {
            if (auto number = status->asInt()) {
                call.status = static_cast<int>(*number);
            }
        }
        if (const JSONValue* out = value["stdout"]; out && out->asString()) {
            call.standardOutput = *out->asString();
        }
        if (const JSONValue* err = value["stderr"]; err && err->asString()) {
            call.standardError = *err->asString();
        }
        knobs.calls[name] = call;
    }
    return knobs;
}

void TestbedKnobs::write(const std::filesystem::path& deviceSet) const {
    JSONObject calls;
    // The local JSON table hides the member of the same name, hence the explicit this.
    for (const auto& [name, call] : this->calls) {
        JSONObject entry;
        if (call.hangSeconds) {
            entry["hangSeconds"] = JSONValue(*call.hangSeconds);
        }
        if (call.status) {
            entry["status"] = JSONValue(*call.status);
        }
        if (!call.standardOutput.empty()) {
            entry["stdout"] = JSONValue(call.standardOutput);
        }
        if (!call.standardError.empty()) {
            entry["stderr"] = JSONValue(call.standardError);
        }
        calls[name] = JSONValue(std::move(entry));
    }
    JSONObject root;
    root["accessibilityUnloaded"] = JSONValue(accessibilityUnloaded);
    // Zero is the default and is left out. A value above 10 is written unchanged and limited only
    // when read back.
    if (drawSeconds > 0) {
        root["drawSeconds"] = JSONValue(drawSeconds);
    }
    root["calls"] = JSONValue(std::move(calls));
    // Lets a test set knobs before the device set's folder exists.
    ensureFolder(deviceSet, 0700);
    writeFileAtomically(deviceSet / "knobs.json", JSONValue(std::move(root)).encoded(), 0600);
}

} // namespace obrisk::testbed
