#include "DeviceControl/Core/ControlCapabilities.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlDeviceLookup.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Session/ControlSessionDiagnostics.h"

namespace obrisk {

boost::asio::awaitable<JSONValue> ControlCore::list(ControlClientID client, CallContext context) {
    auto devices = co_await host_->devices(std::move(context));
    JSONArray entries;
    for (const auto& device : devices) {
        JSONObject entry{
            {"id", JSONValue(device.id)},
            {"kind", JSONValue(rawValue(device.kind))},
            {"platform", JSONValue(rawValue(device.platform()))},
            {"name", JSONValue(device.name)},
            {"state", JSONValue(rawValue(device.state))},
            {"formFactor", JSONValue(rawValue(device.formFactor))},
        };
        if (!device.detail.empty()) {
            entry["detail"] = JSONValue(device.detail);
        }
        if (device.reason) {
            entry["reason"] = JSONValue(*device.reason);
        }
        if (device.unsupportedReason) {
            entry["unsupportedReason"] = JSONValue(*device.unsupportedReason);
        }
        if (device.link) {
            entry["link"] = JSONValue(*device.link);
        }
        if (device.bitrateMbps) {
            entry["bitrateMbps"] = JSONValue(*device.bitrateMbps);
        }
        entry["granted"] = JSONValue(co_await grants_->isGranted(device));
        // Read after the suspension, so the holder is the current one.
        if (const Holder* found = holders_.find(device.id)) {
            const Holder& holder = *found;
            const char* heldBy = "another agent";
            if (auto* held = std::get_if<Held>(&holder); held && held->client == client) {
                heldBy = "you";
            } else if (std::holds_alternative<Lingering>(holder)) {
                heldBy = "idle agent";
            } else if (std::holds_alternative<Retained>(holder)) {
                heldBy = "retained";
            }
            entry["heldBy"] = JSONValue(heldBy);
        }
        entries.emplace_back(std::move(entry));
    }
    co_return JSONValue(JSONObject{{"devices", JSONValue(std::move(entries))}});
}

boost::asio::awaitable<JSONValue> ControlCore::capabilities(ControlClientID client, const ControlArgs& args,
                                                            CallContext context) {
    std::string device = args.string("deviceId");
    ControlCapabilities::Reasons hostMissing;
    if (!dynamic_cast<ControlForgetHost*>(host_.get())) {
        hostMissing["device_forget"] = "This host can't remove devices from its list.";
    }

    std::shared_ptr<ControlSessionInterface> held;
    if (const Held* h = holders_.heldBy(client, device)) {
        held = h->session;
    }

    ControlDevice record = co_await lookupControlDevice(*host_, device, std::move(context));
    if (!held) {
        co_return ControlCapabilities::answer(record.kind, std::nullopt, {}, hostMissing,
                                              record.unsupportedReason, record.formFactor);
    }

    auto learned = co_await held->learnedUnsupported();
    auto declared = co_await held->declaredUnsupported();
    if (!held->offersDeviceConditions()) {
        std::string reason = std::string(rawValue(held->kind())) + " has no device conditions yet.";
        // The tools the session routes to its conditions, not the whole conditions group of the
        // catalogue, which also holds the audit.
        for (const std::string& tool : ControlSessionDiagnostics::conditionTools()) {
            declared.try_emplace(tool, reason);
        }
    }
    co_return ControlCapabilities::answer(held->kind(), declared, learned, hostMissing,
                                          record.unsupportedReason, record.formFactor);
}

} // namespace obrisk
