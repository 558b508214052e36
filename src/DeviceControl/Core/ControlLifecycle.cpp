#include "DeviceControl/Core/ControlLifecycle.h"

#include "DeviceControl/Core/ControlCapabilities.h"
#include "DeviceControl/Core/ControlClients.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLeases.h"
#include "DeviceControl/Core/ControlPool.h"
#include "DeviceControl/Core/ControlTransitions.h"
#include "DeviceControl/Protocol/ControlHost.h"

namespace obrisk {

namespace {

// The profile argument's words: "lean" is what agents call slim.
std::optional<ControlEmulatorProfile> profileFromArgument(std::string_view given) {
    if (given == "lean") {
        return ControlEmulatorProfile::slim;
    }
    return choiceFromRaw<ControlEmulatorProfile>(given);
}

} // namespace

boost::asio::awaitable<ControlReply> ControlLifecycle::change(ControlClientID client, std::string method,
                                                              ControlArgs args, CallContext context) {
    bool isBoot = method == "device_boot";
    std::string deviceID = args.string("deviceId");
    ControlDevice device = co_await lookupControlDevice(host_, deviceID, context);
    if (device.unsupportedReason &&
        !ControlCapabilities::allowsLifecycleWithoutAdapter(device.kind, device.formFactor)) {
        throw ControlError::unsupported(*device.unsupportedReason);
    }
    if (!device.isVirtual()) {
        throw ControlError::unsupported(
            std::string(rawValue(device.kind)) +
            " is a physical phone, which only a person may start, stop or erase.");
    }

    std::optional<ControlEmulatorProfile> profile;
    if (auto given = args.optionalString("profile")) {
        profile = profileFromArgument(*given);
        if (!isBoot || !profile) {
            throw ControlInvalid(
                "profile must be standard, lean or headless and is only accepted by device_boot.");
        }
        if (device.kind != ControlDeviceKind::emulator) {
            throw ControlError::unsupported("Profiles require an Android emulator.");
        }
    }
    auto snapshot = args.optionalString("snapshot");
    bool managedOnly = args.boolean("managedOnly", false);
    if (managedOnly) {
        if (!isBoot || profile || device.kind != ControlDeviceKind::emulator ||
            !deviceID.starts_with("avd:") || deviceID != device.id) {
            throw ControlInvalid(
                "managedOnly requires an exact Android AVD for device_boot without a profile argument.");
        }
        if (device.state != ControlDeviceState::stopped) {
            throw ControlError::unavailable("Select a stopped Obrisk-managed emulator.");
        }
    }
    if (snapshot) {
        if (!isBoot || profile) {
            throw ControlInvalid("snapshot is only accepted by device_boot without a profile argument.");
        }
        if (device.kind != ControlDeviceKind::emulator) {
            throw ControlError::unsupported("Snapshots require an Android emulator.");
        }
    }

    co_await leases_.endLinger(deviceID);
    if (const ControlHolders::Holder* found = holders_.find(deviceID)) {
        if (auto* retained = std::get_if<ControlHolders::Retained>(found)) {
            throw ControlError::busy(retained->message);
        }
        throw ControlError::busy(device.name + " is open. Close it first.");
    }

    // A boot holds the pool's admission slot from here to its end, across the person's answer, so
    // that a second boot while the person decides is refused at once instead of asked about too.
    auto* pool = isBoot ? pool_.host() : nullptr;
    bool admitting = pool != nullptr;
    if (admitting) {
        pool_.admission().admit();
        if (transitions_.disconnecting()) {
            pool_.finishAdmission();
        }
    }
    transitions_.refuseWhileDisconnecting();

    holders_.set(deviceID, ControlHolders::Opening{client});
    try {
        co_await grants_.authorize(device, clients_.label(client), method == "device_erase", false, context);
        if (pool) {
            co_await pool_.checkBoot(device, *pool, std::to_string(client),
                                     profile ? std::optional<std::string>(rawValue(*profile)) : std::nullopt,
                                     context);
        }

        JSONObject reply;
        std::string answered = device.id;
        if (isBoot && managedOnly) {
            ControlManagedEmulatorLaunch launch = co_await host_.bootManaged(device, snapshot);
            if (launch.device.id != deviceID || launch.device.kind != ControlDeviceKind::emulator ||
                launch.device.state != ControlDeviceState::ready ||
                launch.profile == ControlEmulatorProfile::standard) {
                throw ControlError::failed(
                    "The managed emulator launch returned a different or unready target.");
            }
            answered = launch.device.id;
            reply["serial"] = JSONValue(launch.serial);
            reply["bootId"] = JSONValue(launch.bootID.lowerText());
            reply["ready"] = JSONValue(true);
            profile = launch.profile;
        } else if (isBoot && snapshot) {
            answered = (co_await host_.bootWithSnapshot(device, *snapshot)).id;
        } else if (isBoot && profile) {
            answered = (co_await host_.bootWithProfile(device, profile)).id;
        } else if (isBoot) {
            co_await host_.boot(device);
        } else if (method == "device_shutdown") {
            co_await host_.shutdown(device);
        } else {
            co_await host_.erase(device);
        }
        if (!isBoot) {
            clients_.forgetSelection(deviceID);
        }

        reply["deviceId"] = JSONValue(answered);
        reply["done"] = JSONValue(method.substr(std::string_view("device_").size()));
        if (profile) {
            reply["profile"] = JSONValue(rawValue(*profile));
        }
        if (snapshot) {
            reply["snapshot"] = JSONValue(*snapshot);
        }
        holders_.remove(deviceID);
        if (admitting) {
            pool_.finishAdmission();
        }
        co_return ControlReply{JSONValue(std::move(reply)), {}};
    } catch (...) {
        holders_.remove(deviceID);
        if (admitting) {
            pool_.finishAdmission();
        }
        throw;
    }
}

boost::asio::awaitable<JSONValue> ControlLifecycle::forget(ControlClientID client, const ControlArgs& args,
                                                           CallContext context) {
    std::string deviceID = args.string("deviceId");
    auto* forgetting = dynamic_cast<ControlForgetHost*>(&host_);
    if (!forgetting) {
        throw ControlError::unsupported("This host can't remove devices from its list.");
    }
    ControlDevice device = co_await lookupControlDevice(host_, deviceID, std::move(context));
    co_await leases_.endLinger(deviceID);
    if (const ControlHolders::Holder* found = holders_.find(deviceID)) {
        if (auto* retained = std::get_if<ControlHolders::Retained>(found)) {
            throw ControlError::busy(retained->message);
        }
        throw ControlError::busy(
            device.name + " is open. Close it first, so its lease is released before it leaves the list.");
    }
    holders_.set(deviceID, ControlHolders::Opening{client});
    try {
        co_await forgetting->forget(device);
    } catch (...) {
        holders_.remove(deviceID);
        throw;
    }
    clients_.forgetSelection(deviceID);
    holders_.remove(deviceID);
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(deviceID)}, {"forgotten", JSONValue(true)}});
}

} // namespace obrisk
