#include "IPhoneRouteInventory.h"

#include "Runtime/JSONValue.h"
#include "Runtime/PlatformWords.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <arpa/inet.h>
#include <unistd.h>

namespace obrisk {

namespace {

using IPhoneRouteInventory::Route;
using IPhoneRouteInventory::Routes;

const std::string reachTail = "Unlock it and join the Wi-Fi of " + std::string(PlatformWords::thisComputer) +
                              ". If it has never trusted " + std::string(PlatformWords::thisComputer) +
                              ", plug it in once.";
constexpr std::string_view middleDot = " \xC2\xB7 ";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<std::string> refusal(AppleDeviceFamily family) {
    switch (family) {
    case AppleDeviceFamily::iPhone:
    case AppleDeviceFamily::iPad:
        return std::nullopt;
    case AppleDeviceFamily::watch:
        return std::string(DeviceTargetMessages::watch);
    case AppleDeviceFamily::appleTV:
        return std::string(DeviceTargetMessages::television);
    case AppleDeviceFamily::iPhoneDuo:
        return std::string(DeviceTargetMessages::duo);
    case AppleDeviceFamily::unknown:
        break;
    }
    return std::string(DeviceTargetMessages::unknownFamily);
}

// The canonical upper-case form of a hyphenated UUID; none for anything else.
std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(c)))) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

bool isIPv6(std::string_view text) {
    std::string address(text.substr(0, text.find('%')));
    in6_addr parsed{};
    return !address.empty() && ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

const DeviceTarget* previousRow(const std::vector<DeviceTarget>& previous, std::string_view key) {
    for (const auto& row : previous) {
        if (row.deviceID == key) {
            return &row;
        }
    }
    return nullptr;
}

std::string_view linkDisplay(std::string_view link) {
    return link == "usb" ? "USB" : "Wi-Fi";
}

} // namespace

std::optional<std::filesystem::path> IPhoneRouteInventory::bridgeURL() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return self.parent_path() / "obrisk-iphone-bridge";
}

IPhoneRouteInventory::Routes IPhoneRouteInventory::decode(std::string_view json) {
    JSONValue document;
    try {
        document = JSONValue::parse(json);
    } catch (const JSONParseError& error) {
        throw JSONDecodingError(std::string("The iPhone route list is not JSON: ") + error.what());
    }
    const JSONArray* list = document.asArray();
    if (!list) {
        throw JSONDecodingError("The iPhone route list is not an array.");
    }
    IPhoneRouteInventory::Routes routes;
    for (const auto& entry : *list) {
        const JSONValue* udid = entry["udid"];
        const JSONValue* link = entry["link"];
        const JSONValue* ready = entry["ready"];
        const JSONValue* product = entry["productType"];
        if (!udid || !udid->asString() || !link || !link->asString() || !ready || !ready->asBool()) {
            throw JSONDecodingError("An iPhone route lacks its udid, link or ready flag.");
        }
        if (*link->asString() != "usb" && *link->asString() != "network") {
            throw JSONDecodingError("An iPhone route names the link \"" + *link->asString() + "\".");
        }
        if (product && !product->isNull() && !product->asString()) {
            throw JSONDecodingError("An iPhone route's productType is not text.");
        }
        Route route{*udid->asString(), *link->asString(), *ready->asBool(), std::nullopt};
        if (product && product->asString()) {
            route.productType = *product->asString();
        }
        routes.push_back(std::move(route));
    }
    return routes;
}

IPhoneRouteInventory::Routes IPhoneRouteInventory::adding(const Names& wireless,
                                                          IPhoneRouteInventory::Routes routes) {
    const std::size_t given = routes.size();
    for (const auto& entry : wireless) { // a std::map walks its keys in ascending order
        const std::string& udid = entry.first;
        const bool has = std::any_of(routes.begin(), routes.begin() + static_cast<std::ptrdiff_t>(given),
                                     [&](const IPhoneRouteInventory::Route& r) {
                                         return r.udid == udid && r.link == "network" && r.ready;
                                     });
        if (!has) {
            routes.push_back({udid, "network", true, std::nullopt});
        }
    }
    return routes;
}

std::optional<AppleDeviceFamily> IPhoneRouteInventory::routeFamily(const IPhoneRouteInventory::Routes& routes,
                                                                   std::string_view udid) {
    std::set<AppleDeviceFamily> families;
    for (const auto& route : routes) {
        if (route.udid == udid && route.ready && route.productType) {
            families.insert(identifyPhysicalFamily(route.productType, std::nullopt));
        }
    }
    if (families.empty()) {
        return std::nullopt;
    }
    return families.size() == 1 ? *families.begin() : AppleDeviceFamily::unknown;
}

AppleDeviceFamily IPhoneRouteInventory::resolvedFamily(std::optional<AppleDeviceFamily> current,
                                                       std::optional<AppleDeviceFamily> route,
                                                       std::optional<AppleDeviceFamily> previous) {
    if (route == AppleDeviceFamily::unknown) {
        return AppleDeviceFamily::unknown;
    }
    std::set<AppleDeviceFamily> known;
    for (auto family : {current, route}) {
        if (family && *family != AppleDeviceFamily::unknown) {
            known.insert(*family);
        }
    }
    if (known.size() > 1) {
        return AppleDeviceFamily::unknown;
    }
    if (known.empty()) {
        return previous.value_or(AppleDeviceFamily::unknown);
    }
    const AppleDeviceFamily value = *known.begin();
    if (!previous || *previous == AppleDeviceFamily::unknown || *previous == value) {
        return value;
    }
    return AppleDeviceFamily::unknown;
}

DeviceAvailability IPhoneRouteInventory::availability(const IPhoneRouteInventory::Routes& routes,
                                                      std::string_view udid, std::string_view name) {
    const bool ready =
        std::any_of(routes.begin(), routes.end(), [&](const auto& r) { return r.udid == udid && r.ready; });
    if (ready) {
        return DeviceAvailability::ready();
    }
    return DeviceAvailability::blocked("Can't reach " + std::string(name) + "\n" + std::string(reachTail));
}

std::optional<std::string> IPhoneRouteInventory::bestLink(const IPhoneRouteInventory::Routes& routes,
                                                          std::string_view udid) {
    bool any = false;
    for (const auto& route : routes) {
        if (route.udid == udid && route.ready) {
            if (route.link == "usb") {
                return "USB";
            }
            any = true;
        }
    }
    return any ? std::optional<std::string>("Wi-Fi") : std::nullopt;
}

bool IPhoneRouteInventory::hasReadyWifi(const IPhoneRouteInventory::Routes& routes, std::string_view udid) {
    return std::any_of(routes.begin(), routes.end(),
                       [&](const auto& r) { return r.udid == udid && r.link == "network" && r.ready; });
}

std::string IPhoneRouteInventory::offNetworkReason(std::string_view name) {
    return "Not on this Wi-Fi\nJoin the Wi-Fi of " + std::string(PlatformWords::thisComputer) + " on " +
           std::string(name) + ", or plug it in with a cable.";
}

std::optional<std::string> IPhoneRouteInventory::controlPrerequisiteReason(const ApplePhysicalDevice& phone) {
    if (phone.family() != AppleDeviceFamily::watch) {
        return std::nullopt;
    }
    const std::string watch(DeviceTargetMessages::watch);
    if (phone.pairingState && *phone.pairingState != "paired") {
        return "Pair this Apple Watch with " + std::string(PlatformWords::thisComputer) +
               " in Xcode Device Hub. " + watch;
    }
    if (phone.developerModeStatus == "disabled") {
        return "Enable Developer Mode on the Apple Watch to use development tools. " + watch;
    }
    if (phone.connectionState && *phone.connectionState != "connected") {
        return "Connect and unlock this Apple Watch in Xcode Device Hub. " + watch;
    }
    return watch;
}

bool IPhoneRouteInventory::isOffNetwork(const ApplePhysicalDevice& phone) {
    return phone.pairingState == "paired" && phone.connectionState == "unavailable";
}

bool IPhoneRouteInventory::hasActiveNetworkRoute(const ApplePhysicalDevice& phone) {
    return phone.connectionState == "connected" && phone.tunnelAddress && isIPv6(*phone.tunnelAddress);
}

std::optional<CoreDeviceRoute> IPhoneRouteInventory::networkRoute(const ApplePhysicalDevice& phone) {
    if (!phone.udid || phone.udid->empty() || phone.pairingState != "paired") {
        return std::nullopt;
    }
    if (phone.connectionState != "connected" && phone.connectionState != "disconnected") {
        return std::nullopt;
    }
    static const std::set<std::string, std::less<>> transports{"localnetwork", "wireless", "wifi", "network"};
    if (!phone.transportType || !transports.contains(lower(*phone.transportType))) {
        return std::nullopt;
    }
    const auto identifier = canonicalUUID(phone.identifier);
    if (!identifier || *identifier == "00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    if (!phone.productType ||
        !(phone.productType->starts_with("iPhone") || phone.productType->starts_with("iPad"))) {
        return std::nullopt;
    }
    if (identifyPhysicalFamily(phone.productType, phone.modelName) == AppleDeviceFamily::iPhoneDuo ||
        !phone.osVersion) {
        return std::nullopt;
    }
    std::string_view version = *phone.osVersion;
    while (version.starts_with('.')) {
        version.remove_prefix(1);
    }
    const std::string_view major = version.substr(0, version.find('.'));
    int number = 0;
    auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), number);
    if (major.empty() || ec != std::errc{} || end != major.data() + major.size() || number < 27) {
        return std::nullopt;
    }
    if (phone.connectionState == "connected" && !hasActiveNetworkRoute(phone)) {
        return std::nullopt;
    }
    return CoreDeviceRoute{*identifier};
}

IPhoneRows IPhoneRouteInventory::appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                                           const std::optional<IPhoneRouteInventory::Routes>& routes,
                                           const std::vector<DeviceTarget>& previousRows,
                                           const Names& names) {
    const std::vector<ApplePhysicalDevice> all = phones.value_or(std::vector<ApplePhysicalDevice>{});
    std::vector<ApplePhysicalDevice> networked;
    std::vector<ApplePhysicalDevice> refused;
    for (const auto& phone : all) {
        if (networkRoute(phone)) {
            networked.push_back(phone);
        }
        const auto family = phone.family();
        if (family != AppleDeviceFamily::iPhone && family != AppleDeviceFamily::iPad) {
            refused.push_back(phone);
        }
    }
    IPhoneRows read;
    if (!routes && networked.empty() && refused.empty()) {
        return read;
    }
    std::vector<DeviceTarget> previous;
    std::copy_if(previousRows.begin(), previousRows.end(), std::back_inserter(previous),
                 [](const DeviceTarget& row) { return row.kind == DeviceKind::iPhone; });
    std::vector<ApplePhysicalDevice> listed = all;
    if (!routes) {
        listed = networked;
        listed.insert(listed.end(), refused.begin(), refused.end());
    }
    const IPhoneRouteInventory::Routes consulted = routes.value_or(IPhoneRouteInventory::Routes{});

    for (const auto& phone : listed) {
        const std::string key = phone.udid ? *phone.udid : phone.identifier;
        const DeviceTarget* before = previousRow(previous, key);
        const auto route = networkRoute(phone);
        const AppleDeviceFamily family = resolvedFamily(phone.family(), routeFamily(consulted, key),
                                                        before ? before->appleFamily : std::nullopt);
        std::optional<std::string> reason = controlPrerequisiteReason(phone);
        if (!reason) {
            reason = refusal(family);
        }
        std::string detail = phone.modelName.value_or("");
        if (phone.osVersion) {
            const std::string system = std::string(operatingSystemName(family)) + " " + *phone.osVersion;
            detail = detail.empty() ? system : detail + std::string(middleDot) + system;
        }
        const bool anyRoute =
            std::any_of(consulted.begin(), consulted.end(), [&](const auto& r) { return r.udid == key; });
        DeviceAvailability availability;
        if (reason) {
            availability = DeviceAvailability::blocked(*reason);
        } else if (route) {
            availability = DeviceAvailability::ready();
        } else if (isOffNetwork(phone) && !anyRoute) {
            availability = DeviceAvailability::blocked(offNetworkReason(phone.name));
        } else {
            availability = IPhoneRouteInventory::availability(consulted, key, phone.name);
        }
        DeviceTarget row = DeviceTarget::make(before ? before->id : "iphone:" + phone.identifier,
                                              DeviceKind::iPhone, key, phone.name, detail, availability);
        row.linkName = bestLink(consulted, key);
        if (!row.linkName && route) {
            row.linkName = "Wi-Fi";
        }
        row.hasListedRoute = !reason && (route || anyRoute);
        row.isIPad = family == AppleDeviceFamily::iPad ||
                     (family == AppleDeviceFamily::unknown && before && before->isIPad);
        row.hasReadyWifiRoute =
            !reason && ((route && hasActiveNetworkRoute(phone)) || hasReadyWifi(consulted, key));
        if (!reason) {
            row.coreDeviceRoute = route;
        }
        row.appleFamily = family;
        if (phone.developerModeStatus == "enabled") {
            row.deviceDeveloperMode = true;
        } else if (phone.developerModeStatus == "disabled") {
            row.deviceDeveloperMode = false;
        }
        read.rows.push_back(std::move(row));
    }

    for (const auto& route : consulted) {
        const std::string& udid = route.udid;
        if (std::any_of(read.rows.begin(), read.rows.end(),
                        [&](const auto& row) { return row.deviceID == udid; })) {
            continue;
        }
        const DeviceTarget* before = previousRow(previous, udid);
        const AppleDeviceFamily family =
            resolvedFamily(AppleDeviceFamily::unknown, routeFamily(consulted, udid),
                           before ? before->appleFamily : std::nullopt);
        const std::optional<std::string> reason = refusal(family);
        auto named = names.find(udid);
        const std::string knownName = before ? before->name : named != names.end() ? named->second : udid;
        const std::string name = before                 ? before->name
                                 : named != names.end() ? named->second
                                                        : route.productType.value_or(udid);
        DeviceTarget row = DeviceTarget::make(
            before ? before->id : "iphone:" + udid, DeviceKind::iPhone, udid, name,
            before ? before->detail : std::string(linkDisplay(route.link)),
            reason ? DeviceAvailability::blocked(*reason) : availability(consulted, udid, knownName));
        row.linkName = bestLink(consulted, udid);
        if (!row.linkName) {
            row.linkName = std::string(linkDisplay(route.link));
        }
        row.hasListedRoute = !reason;
        row.isIPad = family == AppleDeviceFamily::iPad || (before && before->isIPad);
        row.hasReadyWifiRoute = !reason && hasReadyWifi(consulted, udid);
        row.appleFamily = family;
        read.rows.push_back(std::move(row));
    }
    if (phones && routes) {
        read.kinds.insert(DeviceKind::iPhone);
    }
    return read;
}

bool IPhoneIdleCheck::isIdle(std::string_view output) {
    std::string_view last;
    std::size_t at = 0;
    while (at <= output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        const std::string_view line = output.substr(at, end - at);
        if (line.starts_with("{")) {
            last = line;
        }
        at = end + 1;
    }
    if (last.empty()) {
        return false;
    }
    try {
        const JSONValue status = JSONValue::parse(last);
        const JSONValue* idle = status["idleConfirmed"];
        return idle && idle->asBool().value_or(false);
    } catch (const JSONParseError&) {
        return false;
    }
}

} // namespace obrisk
