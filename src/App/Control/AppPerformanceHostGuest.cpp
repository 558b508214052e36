#include "App/Control/AppPerformanceHost.h"

// The emulator actions: the tuning profile an AVD was created with, readings of the guest, and the
// guest settings that the app's guest trim changed (watch, reconcile, restore).

namespace obrisk {

namespace {

// The AVD name of an emulator row "avd:<name>".
std::string guestAVDName(const AgentTarget& row) {
    return row.record.id.substr(4);
}

std::string lowerCased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

boost::asio::awaitable<JSONValue> AppPerformanceHost::emulatorProfile(const Call& call,
                                                                      const AgentTarget& row) {
    EmulatorPerformance::Profile profile = co_await services_.emulators->profile(guestAVDName(row));
    co_return JSONValue::object(
        {{"deviceId", call.device.id}, {"profile", profile.raw}, {"profileName", profile.name}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::guestReading(const Call& call, const AgentTarget& row) {
    using enum ControlPerformanceAction;
    EmulatorPerformance& emulators = *services_.emulators;
    EmulatorPerformance::GuestReading reading;
    if (call.action == guestMemory) {
        reading = co_await emulators.guestMemory(row);
    } else if (call.action == guestCPU) {
        reading = co_await emulators.guestCPU(row);
    } else {
        reading = co_await emulators.guestHealth(row);
    }
    // Not JSON at all fails with the parser's own description.
    JSONValue report = JSONValue::parse(reading.report);
    const std::string bootID = lowerCased(reading.bootID);
    if (call.action == guestHealth) {
        const JSONValue* ready = report["ready"];
        if (!report.asObject() || !ready || !ready->asBool()) {
            throw ControlError::failed("The emulator returned an invalid guest health report.");
        }
        (*report.asObject())["deviceId"] = JSONValue(row.record.id);
        (*report.asObject())["bootId"] = JSONValue(bootID);
        co_return report;
    }
    co_return JSONValue::object(
        {{"deviceId", row.record.id},
         {"bootId", bootID},
         {"metric", call.action == guestMemory ? "proportionalSetSizeBytes" : "percentOfOneGuestCore"},
         {"guest", std::move(report)}});
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::guestWatch(const AgentTarget& row) {
    std::string bytes = co_await services_.emulators->watch(guestAVDName(row), row.deviceID);
    JSONObject report = reportObject(bytes, "The emulator returned an invalid guest settings report.");
    report["deviceId"] = JSONValue(row.record.id);
    co_return JSONValue(std::move(report));
}

boost::asio::awaitable<JSONValue> AppPerformanceHost::guestChange(Call call, AgentTarget row) {
    const bool restoring = call.action == ControlPerformanceAction::guestRestore;
    std::function<boost::asio::awaitable<void>()> work = [this, &call, &row,
                                                          restoring]() -> boost::asio::awaitable<void> {
        if (restoring) {
            // A restore goes back to the receipt whatever was watched; an expect plays no part.
            co_await services_.emulators->change(guestAVDName(row), row.deviceID, true, std::nullopt);
            co_return;
        }
        if (!call.expect) {
            throw ControlInvalid("Run guest-watch to preview the changes first.");
        }
        co_await services_.emulators->change(guestAVDName(row), row.deviceID, false, call.expect);
    };
    co_await services_.fleet->holdingEmulator(row, std::move(work));
    co_return JSONValue::object({{"deviceId", row.record.id}, {restoring ? "restored" : "applied", true}});
}

} // namespace obrisk
