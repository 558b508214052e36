/*
 * Takes one performance request from its arguments to the host's answer. Control runs through
 * argument checks, a device lookup that may suspend, kind and state checks, and then the host. A
 * set listing returns early, and clone repairs branch into their own coroutine once both devices
 * are found. Changing actions and clone repairs put an Opening hold in the shared holders_ before
 * the host runs and drop it on success and failure alike. Nothing suspends between the holders_
 * check and setting the hold, which is what stops two calls from reserving one device.
 */
#include "DeviceControl/Core/ControlPerformanceCalls.h"

#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLeases.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlPerformance.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr std::string_view setPathRefusal = "Pass the absolute path of an existing simulator device set.";
// Shared by the count check and the length check, so a list of 33 IDs and a single ID of 65
// characters are refused with the same words.
constexpr std::string_view capabilityRefusal = "Pass one to 32 capability IDs in required.";

// The live variants count too. call accepts reconcile only for these actions with the Lean
// profile, and accepts required for them on the same condition.
bool isProfileChange(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return action == preview || action == apply || action == previewLive || action == applyLive;
}

// call demands a token for these actions and refuses one for the others, so an action left out
// here cannot be given a token at all.
bool needsExpectToken(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return action == apply || action == guestReconcile || action == cloneRepair || action == cloneFinalize ||
           action == applyLive;
}

// "sha256:" and 64 lower-case hexadecimal digits.
bool isExpectToken(std::string_view token) noexcept {
    constexpr std::string_view prefix = "sha256:";
    // The length is settled first: 7 characters of prefix and 64 digits make 71, so the loop below
    // sees exactly 64 characters.
    if (token.size() != prefix.size() + 64 || !token.starts_with(prefix)) {
        return false;
    }
    for (char c : token.substr(prefix.size())) {
        // The ranges are spelled out because std::isxdigit would also let upper-case digits
        // through; "sha256:" followed by "AB..." fails at the "A".
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Accepts 1 to 32 IDs of 1 to 64 bytes each. An empty list is refused, so callers for which the
// list is optional must first ask whether it was given.
void checkCapabilityIDs(const std::vector<std::string>& required) {
    if (required.empty() || required.size() > 32) {
        throw ControlInvalid(std::string(capabilityRefusal));
    }
    for (const std::string& id : required) {
        if (id.empty() || id.size() > 64) {
            throw ControlInvalid(std::string(capabilityRefusal));
        }
    }
}

// The kind and state an action needs of its device; nothing for actions without rules.
struct PerformanceDeviceRule {
    ControlDeviceKind kind;
    std::string kindMessage;
    // The state the device must be in, or (for guest health) the one it must not be in.
    ControlDeviceState state;
    // Turns the test round: false means the device must be in `state`, true means it may be in any
    // state but that one.
    bool stateExcluded;
    std::string stateMessage;
};

std::optional<PerformanceDeviceRule> performanceDeviceRule(ControlPerformanceAction action) {
    using enum ControlPerformanceAction;
    using Kind = ControlDeviceKind;
    using State = ControlDeviceState;
    switch (action) {
    case guestMemory:
    case guestCPU: {
        std::string what = action == guestMemory ? "memory" : "CPU";
        return PerformanceDeviceRule{Kind::emulator, "Guest " + what + " requires an Android emulator.",
                                     State::ready, false,
                                     "Boot the Android emulator before reading guest " + what + "."};
    }
    case guestHealth:
        return PerformanceDeviceRule{Kind::emulator, "Guest health requires an Android emulator.",
                                     State::stopped, true,
                                     "Boot the Android emulator before checking guest health."};
    case storage:
        return PerformanceDeviceRule{Kind::simulator, "Storage inventory requires an iOS simulator.",
                                     State::stopped, false,
                                     "Shut down the simulator before scanning storage."};
    case guestWatch:
    case guestReconcile:
    case guestRestore:
        return PerformanceDeviceRule{Kind::emulator, "Guest settings require an Android emulator.",
                                     State::ready, false,
                                     "Boot the Android emulator before checking guest settings."};
    case preview:
    case apply:
        return PerformanceDeviceRule{Kind::simulator,
                                     "Use device_boot to select an Android emulator profile.", State::stopped,
                                     false, "Shut down the simulator before changing its profile."};
    case previewLive:
    case applyLive:
        return PerformanceDeviceRule{Kind::simulator,
                                     "Use device_boot to select an Android emulator profile.", State::ready,
                                     false, "Boot the simulator before previewing live changes."};
    // Preflight and verify end up here; call checks their device kind itself. Clone repairs never
    // ask for a rule, because call hands them to clone first.
    default:
        return std::nullopt;
    }
}

// Kind comes before state, so that a caller with the wrong sort of device is told so and is not
// sent off to boot or shut it down first.
void checkPerformanceDeviceRule(ControlPerformanceAction action, const ControlDevice& device) {
    auto rule = performanceDeviceRule(action);
    if (!rule) {
        return;
    }
    if (device.kind != rule->kind) {
        throw ControlError::unsupported(rule->kindMessage);
    }
    // Both sides equal means refusal. Storage has stopped and false: a ready device gives false ==
    // false and is refused, a stopped one gives true == false and passes. Guest health has stopped
    // and true: a stopped device gives true == true and is refused, while any other state passes.
    if ((device.state == rule->state) == rule->stateExcluded) {
        throw ControlError::unavailable(rule->stateMessage);
    }
}

// The identity goes out next to the path because later calls must send both back, and call
// compares that identity with a new listing.
JSONValue setListReply(const ControlPerformanceHost::SetListing& listing) {
    JSONArray devices;
    for (const ControlDevice& device : listing.devices) {
        devices.push_back(JSONValue::object({{"deviceId", device.id},
                                             {"name", device.name},
                                             {"state", std::string(rawValue(device.state))}}));
    }
    return JSONValue::object({{"setPath", listing.scope.path},
                              {"setIdentity", listing.scope.identity},
                              {"devices", JSONValue(std::move(devices))}});
}

} // namespace

boost::asio::awaitable<ControlReply>
ControlPerformanceCalls::call(ControlClientID client, const ControlArgs& args, CallContext context) {
    using enum ControlPerformanceAction;
    const auto action = args.choice<ControlPerformanceAction>("action");
    // Support for these actions is an optional interface of the host. The test precedes the
    // remaining argument checks, so a host without it answers unsupported even when those
    // arguments are wrong.
    auto* host = dynamic_cast<ControlPerformanceHost*>(&host_);
    if (!host) {
        throw ControlError::unsupported("This Obrisk host doesn't provide perfprobe controls.");
    }
    const auto setPath = args.optionalString("setPath");
    const auto setIdentity = args.optionalString("setIdentity");
    // An embedded NUL would cut the path short in any C string interface, so it is refused along
    // with relative paths. The limit counts bytes: 1024 pass, 1025 do not.
    if (setPath &&
        (!setPath->starts_with("/") || setPath->size() > 1024 || setPath->find('\0') != std::string::npos)) {
        throw ControlInvalid(std::string(setPathRefusal));
    }
    if (action == setList) {
        const JSONObject& given = args.values();
        // Two keys in total, with both names present, leave no room for a third, so even a
        // setIdentity sent along is refused.
        if (!setPath || given.size() != 2 || !given.contains("action") || !given.contains("setPath")) {
            throw ControlInvalid("Set list takes only setPath.");
        }
        // A co_await inside a braced initializer trips the compiler's coroutine code: await first.
        ControlPerformanceHost::SetListing listed = co_await host->performanceDevices(*setPath, context);
        co_return ControlReply{setListReply(listed), {}};
    }
    // Path and identity come together or not at all; either one alone is refused, as is the pair
    // for an action that doesn't accept a simulator set.
    if (setPath.has_value() != setIdentity.has_value() || (setPath && !acceptsSimulatorSet(action))) {
        throw ControlInvalid("Pass setPath and setIdentity from set-list for an iOS simulator action.");
    }

    const auto profile = args.optionalChoice<ControlPerformanceProfile>("profile");
    const auto expect = args.optionalString("expect");
    const auto required = args.strings("required");
    const bool reconcile = args.boolean("reconcile", false);
    // An absent profile compares unequal to lean, so this is false when no profile was passed.
    const bool leanChange = isProfileChange(action) && profile == ControlPerformanceProfile::lean;
    if (reconcile && !leanChange) {
        throw ControlInvalid("Reconcile is available for Lean preview and apply.");
    }
    if (action == preflight) {
        // Preflight is checked even when required was left out. The other actions are checked only
        // when it was given, so verify may omit the list but may not pass an empty one.
        checkCapabilityIDs(required);
    } else if (args.given("required")) {
        if (action != verify && !leanChange) {
            throw ControlInvalid("Pass required for preflight, verify, or Lean preview and apply.");
        }
        checkCapabilityIDs(required);
    }
    // One comparison catches both mistakes: a profile missing where the action takes one, and a
    // profile passed where it doesn't. The same form is used for sourceDeviceId below.
    if (takesProfile(action) != profile.has_value()) {
        throw ControlInvalid("Pass profile only for preview, apply, or verify.");
    }
    if (profile == ControlPerformanceProfile::applied && action != verify) {
        throw ControlInvalid("The applied profile is only available for verification.");
    }
    if (needsExpectToken(action)) {
        if (!expect || !isExpectToken(*expect)) {
            throw ControlInvalid("Apply requires the expect token returned by preview.");
        }
    } else if (expect) {
        throw ControlInvalid(
            "Pass expect only for profile apply, guest reconcile, clone repair, or clone finalization.");
    }
    const std::string deviceID = args.string("deviceId");
    const auto sourceDeviceID = args.optionalString("sourceDeviceId");
    if (isCloneRepair(action) != sourceDeviceID.has_value()) {
        throw ControlInvalid("Pass sourceDeviceId only for clone repair actions.");
    }

    // The device, in the enrolled set when the call names one.
    std::optional<ControlPerformanceHost::SetListing> listing;
    ControlDevice device;
    if (setPath) {
        listing = co_await host->performanceDevices(*setPath, context);
        // The set is listed afresh for this call, and a different identity means that the path no
        // longer leads to the set the caller was shown. Device IDs from the old listing are not
        // looked up in the new one.
        if (listing->scope.identity != *setIdentity) {
            throw ControlError::unavailable("The simulator device set changed. List it again.");
        }
        auto found =
            std::find_if(listing->devices.begin(), listing->devices.end(), [&](const ControlDevice& d) {
                // The kind is part of the match, so an entry with the right ID that isn't a
                // simulator is reported as not found.
                return d.id == deviceID && d.kind == ControlDeviceKind::simulator;
            });
        if (found == listing->devices.end()) {
            throw ControlError::notFound("The simulator is unavailable in the enrolled device set.");
        }
        device = *found;
    } else {
        device = co_await lookupControlDevice(host_, deviceID, context);
    }
    if (device.unsupportedReason) {
        throw ControlError::unsupported(*device.unsupportedReason);
    }
    // Stays empty for a device from the host's own inventory; the host gets it with the device and
    // can tell the two cases apart.
    std::optional<ControlSimulatorSet> scope;
    if (listing) {
        scope = listing->scope;
    }

    if (isCloneRepair(action)) {
        ControlDevice source;
        if (listing) {
            // Matched by ID alone, unlike the target above: clone refuses a source that isn't a
            // simulator, with its own message.
            auto found = std::find_if(listing->devices.begin(), listing->devices.end(),
                                      [&](const ControlDevice& d) { return d.id == *sourceDeviceID; });
            if (found == listing->devices.end()) {
                throw ControlError::notFound(
                    "The source simulator is unavailable in the enrolled device set.");
            }
            source = *found;
        } else {
            source = co_await lookupControlDevice(host_, *sourceDeviceID, context);
        }
        if (source.unsupportedReason) {
            throw ControlError::unsupported(*source.unsupportedReason);
        }
        co_return co_await clone(client, *host, std::move(source), std::move(device), action, expect,
                                 std::move(scope), std::move(context));
    }

    if (!device.isVirtual()) {
        throw ControlError::unsupported("Performance requires a virtual device.");
    }
    // A device from a listing is already known to be a simulator, so only the inventory path needs
    // this test. It covers the two actions that have no entry in the rule table.
    if (!listing && device.kind != ControlDeviceKind::simulator) {
        if (action == preflight) {
            throw ControlError::unsupported("Capability preflight requires an iOS simulator.");
        }
        if (action == verify) {
            throw ControlError::unsupported("Profile verification requires an iOS simulator.");
        }
    }
    checkPerformanceDeviceRule(action, device);

    // Actions that change nothing by isApply's account go straight to the host, without a hold or
    // a grant, and so also work on a device that someone holds.
    if (!isApply(action)) {
        JSONValue answer =
            co_await host->performance(device, action, profile, expect, required, reconcile, scope, context);
        co_return ControlReply{std::move(answer), {}};
    }
    // A device kept warm for an agent does not block a plain change; a reconcile or a guest-settings
    // change is refused while any lease holds the device.
    if (!listing && !isGuestSettings(action) && !reconcile) {
        // This may suspend, so it has to come before the holders_ check: a hold taken by another
        // call in the meantime is then still seen there.
        co_await leases_.endLinger(deviceID);
    }
    if (holders_.contains(deviceID)) {
        throw ControlError::busy(device.name + " is open. Close it first.");
    }
    transitions_.refuseWhileDisconnecting();
    // Set before authorize, which may suspend for as long as the grant takes. Without the hold, a
    // second call could pass the check above during that wait.
    holders_.set(deviceID, ControlHolders::Opening{client});
    try {
        co_await grants_.authorize(device, clients_.label(client), false, false, context);
        JSONValue answer =
            co_await host->performance(device, action, profile, expect, required, reconcile, scope, context);
        holders_.remove(deviceID);
        co_return ControlReply{std::move(answer), {}};
    } catch (...) {
        holders_.remove(deviceID);
        throw;
    }
}

boost::asio::awaitable<ControlReply>
ControlPerformanceCalls::clone(ControlClientID client, ControlPerformanceHost& host, ControlDevice source,
                               ControlDevice clone, ControlPerformanceAction action,
                               std::optional<std::string> expect, std::optional<ControlSimulatorSet> scope,
                               CallContext context) {
    // These checks stand in for the rule table. Kind, identity and state are settled for both
    // devices before either hold is set, so a refusal here leaves nothing to undo.
    if (source.kind != ControlDeviceKind::simulator || clone.kind != ControlDeviceKind::simulator) {
        throw ControlError::unsupported("Clone repair requires two iOS simulators.");
    }
    if (source.id == clone.id) {
        throw ControlInvalid("Choose two different simulators.");
    }
    for (const ControlDevice* device : {&source, &clone}) {
        if (device->state != ControlDeviceState::stopped) {
            throw ControlError::unavailable("Shut down both simulators before clone repair.");
        }
        if (holders_.contains(device->id)) {
            throw ControlError::busy(device->name + " is open. Close it first.");
        }
    }
    transitions_.refuseWhileDisconnecting();
    // Both devices are held for the whole run, even for an action that isApply rejects, since the
    // host works on the two together.
    holders_.set(source.id, ControlHolders::Opening{client});
    holders_.set(clone.id, ControlHolders::Opening{client});
    try {
        if (isApply(action)) {
            for (const ControlDevice* device : {&source, &clone}) {
                co_await grants_.authorize(*device, clients_.label(client), false, false, context);
            }
            // Asked again because the two grants may have suspended and a disconnect may have
            // begun since the first check. A throw here lands in the catch below, which drops both
            // holds.
            transitions_.refuseWhileDisconnecting();
        }
        // The devices are passed without std::move, because their IDs are still needed to drop the
        // holds on either way out.
        JSONValue answer =
            co_await host.cloneRepair(source, clone, action, std::move(expect), std::move(scope), context);
        holders_.remove(source.id);
        holders_.remove(clone.id);
        co_return ControlReply{std::move(answer), {}};
    } catch (...) {
        holders_.remove(source.id);
        holders_.remove(clone.id);
        throw;
    }
}

boost::asio::awaitable<ControlReply> ControlPerformanceCalls::fleet(const ControlArgs& args,
                                                                    CallContext context) {
    if (!args.values().empty()) {
        throw ControlInvalid("Fleet performance takes no arguments.");
    }
    auto* host = dynamic_cast<ControlPerformanceHost*>(&host_);
    if (!host) {
        throw ControlError::unsupported("This Obrisk host doesn't provide perfprobe controls.");
    }
    JSONValue answer = co_await host->performanceFleet(std::move(context));
    co_return ControlReply{std::move(answer), {}};
}

} // namespace obrisk
