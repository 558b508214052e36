#include "DeviceControl/Core/ControlCapabilities.h"

#include "DeviceControl/Catalogue/ControlTools.h"

namespace obrisk::ControlCapabilities {

const std::set<std::string, std::less<>>& virtualOnly() {
    static const std::set<std::string, std::less<>> names{"device_boot", "device_shutdown", "device_erase"};
    return names;
}

const std::set<std::string, std::less<>>& keep() {
    static const std::set<std::string, std::less<>> names{
        "device_list",       "device_capabilities", "device_select",   "device_forget",
        "device_close",      "device_release",      "device_batch",    "perfprobe_fleet",
        "device_pair_start", "device_pair_stop",    "device_pair_call"};
    return names;
}

bool allowsLifecycleWithoutAdapter(ControlDeviceKind kind, ControlDeviceFormFactor formFactor) {
    return kind == ControlDeviceKind::simulator && (formFactor == ControlDeviceFormFactor::watch ||
                                                    formFactor == ControlDeviceFormFactor::foldablePhone);
}

JSONValue answer(ControlDeviceKind kind, const std::optional<Reasons>& declared, const Reasons& learned,
                 const Reasons& hostMissing, const std::optional<std::string>& unsupportedReason,
                 ControlDeviceFormFactor formFactor) {
    Reasons missing = hostMissing;
    switch (kind) {
    case ControlDeviceKind::iPhone:
    case ControlDeviceKind::androidPhone:
        for (const auto& name : virtualOnly()) {
            missing[name] = std::string(rawValue(kind)) +
                            " is a physical phone, which only a person may start, stop or erase.";
        }
        missing["perfprobe"] = "Performance requires a virtual device.";
        break;
    case ControlDeviceKind::emulator:
        missing["device_erase"] = "Erasing an emulator isn't offered yet.";
        break;
    case ControlDeviceKind::simulator:
        break;
    }
    if (declared) {
        for (const auto& [name, reason] : *declared) {
            missing[name] = reason;
        }
    }
    for (const auto& [name, reason] : learned) {
        missing[name] = reason;
    }
    if (unsupportedReason) {
        bool lifecycleExempt = allowsLifecycleWithoutAdapter(kind, formFactor);
        for (const auto& name : ControlTools::names()) {
            if (keep().contains(name) || (lifecycleExempt && virtualOnly().contains(name))) {
                continue;
            }
            missing[name] = *unsupportedReason;
        }
    }

    JSONArray supported;
    for (const auto& name : ControlTools::names()) {
        if (!missing.contains(name)) {
            supported.emplace_back(name);
        }
    }
    JSONObject unsupported;
    for (const auto& [name, reason] : missing) {
        unsupported[name] = JSONValue(reason);
    }

    std::string source = unsupportedReason ? "inventory" : declared ? "controller" : "kind";
    return JSONValue(JSONObject{
        {"kind", JSONValue(rawValue(kind))},
        {"formFactor", JSONValue(rawValue(formFactor))},
        {"source", JSONValue(source)},
        {"supported", JSONValue(std::move(supported))},
        {"unsupported", JSONValue(std::move(unsupported))},
    });
}

} // namespace obrisk::ControlCapabilities
