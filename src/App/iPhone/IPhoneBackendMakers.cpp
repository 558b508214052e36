/*
 * Lists iPhones by running the bridge and the device tool and decoding their output, and fills the
 * app model's services with functions that make a backend for a chosen phone. The two listings are
 * separate reads, and a later step merges them with the previous rows into what the model shows.
 * The makers run only when a phone is opened, so they carry copies of the options they need. Each
 * creates the view first, hands it to the backend as its surface, and then attaches it to the
 * backend's frame feed.
 */
#include "App/iPhone/IPhoneBackendMakers.h"

#include "App/Model/DevicesModelServices.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Session/IPhoneBridgeBackend.h"
#include "Devices/iPhone/Session/ScreenCaptureBackend.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Runtime/Environment.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

using namespace std::chrono_literals;

// The tools are kept by reference and the hub by plain pointer, so both must outlive the
// inventory.
LiveIPhoneInventory::LiveIPhoneInventory(const Tools& tools, std::optional<std::filesystem::path> bridge,
                                         WifiHub* wifi, Limits limits)
    : tools_(tools), bridge_(std::move(bridge)), wifi_(wifi), limits_(limits) { }

IPhoneInventory::Names LiveIPhoneInventory::reachablePhones() {
    return wifi_ != nullptr ? wifi_->reachablePhones() : Names{};
}

boost::asio::awaitable<std::vector<IPhoneRoute>> LiveIPhoneInventory::routes(Names wireless) {
    // A missing bridge is an error rather than an empty list, so the caller can tell "cannot look"
    // from "no phones".
    if (!bridge_) {
        throw BackendFailure::unavailable(std::string(missingBridgeText));
    }
    // A run gets limits_.bridgeListing, 5 s by default. The decoded routes are then extended with
    // those for the wireless phones.
    std::string listing = co_await tools_.run(*bridge_, {"--list"}, limits_.bridgeListing);
    co_return IPhoneRouteInventory::adding(wireless, IPhoneRouteInventory::decode(listing));
}

boost::asio::awaitable<std::vector<ApplePhysicalDevice>> LiveIPhoneInventory::phones() {
    // The device tool nobody named is not where its framework would put it (never on Linux): no
    // phone is listed through it, and there is nothing the person could do about it. A tool the
    // person named and that is missing is still reported.
    if (std::error_code error; tools_.devicectl() == ToolPaths::standardDevicectl &&
                               !std::filesystem::exists(tools_.devicectl(), error)) {
        // The check above passes an error code, so exists() doesn't throw; a path that can't be
        // examined counts as missing too.
        co_return std::vector<ApplePhysicalDevice>{};
    }
    std::string listing = co_await tools_.run(
        tools_.devicectl(), {"list", "devices", "--json-output", "-", "--quiet", "--timeout", "10"},
        limits_.deviceListing);
    co_return ApplePhysicalInventory::decode(listing);
}

// The strings are taken by value because a coroutine can outlive its caller's arguments. An absent
// bridge is passed on as it is, without the exception that routes() throws.
boost::asio::awaitable<bool> LiveIPhoneInventory::confirmsIdle(std::string udid,
                                                               std::string routeIdentifier) {
    co_return co_await IPhoneBridgeBackend::nativeIdle(bridge_, std::move(udid), std::move(routeIdentifier));
}

// Either listing may be absent, and is handed on that way. The rows and kinds are moved over
// unchanged, and no issue is set here.
AppleRead LiveIPhoneInventory::appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                                         const std::optional<std::vector<IPhoneRoute>>& routes,
                                         const std::vector<DeviceTarget>& previous, const Names& names) {
    IPhoneRows read = IPhoneRouteInventory::appleRead(phones, routes, previous, names);
    return AppleRead{.rows = std::move(read.rows), .kinds = std::move(read.kinds), .issue = std::nullopt};
}

// Settles the defaults once, then installs the makers. The main executor, clock and Wi-Fi hub are
// captured as plain pointers, so they must live as long as the installed functions can be called.
void installIPhoneBackends(DevicesModelServices& services, IPhoneBackendOptions options) {
    const Tools* tools = options.tools ? options.tools : &Tools::shared();
    std::optional<std::filesystem::path> bridge =
        options.bridge ? options.bridge : IPhoneRouteInventory::bridgeURL();
    // An inventory that is already set is kept; the listing limits in the options then have no
    // effect.
    if (!services.iPhones) {
        services.iPhones =
            std::make_shared<LiveIPhoneInventory>(*tools, bridge, options.wifi, options.listingLimits);
    }
    MainExecutor* main = options.main;
    Clock* clock = options.clock ? options.clock : &Clock::live();
    const Clock::Duration firstFrameLimit =
        options.firstFrameLimit.value_or(IPhoneBridgeBackend::firstFrameLimit);
    // Moved out of the options once, then copied into the makers: both of them may need the view
    // maker.
    auto makeView = std::move(options.view);
    auto requestPerson = std::move(options.requestPerson);
    // Without a capture source the slot is left as it was.
    if (options.captureSource) {
        services.backends.screenCapture = [main, clock, makeView,
                                           source = options.captureSource](std::string name) {
            std::shared_ptr<IPhoneStreamView> view = makeView ? makeView() : nullptr;
            auto backend = ScreenCaptureBackend::make(
                {.name = std::move(name), .source = source, .main = main, .clock = clock, .surface = view});
            if (view) {
                // The picture only: what the person does on it goes nowhere.
                view->attach(
                    backend->frameFeed(), [](AgentWire::Bytes) {}, nullptr);
            }
            // Converted by hand because this lambda has no declared return type, unlike the
            // bridge's maker below.
            return std::shared_ptr<DeviceBackend>(backend);
        };
    }
    // A paired phone without a cable is reached over the route its advert resolves to; the hub
    // answers none for anything else.
    if (WifiHub* hub = options.wifi) {
        services.backends.wifiRoute = [hub](std::string udid) { return hub->route(std::move(udid)); };
    }
    services.backends.iPhoneBridge =
        [main, clock, firstFrameLimit, bridge, makeView,
         requestPerson](std::string udid, std::optional<WifiRoute> wifi,
                        std::optional<CoreDeviceRoute> route) -> std::shared_ptr<DeviceBackend> {
        // Made anew for each backend; without a view maker it is null, and the attaching below is
        // skipped.
        std::shared_ptr<IPhoneStreamView> view = makeView ? makeView() : nullptr;
        // The bridge gets the app's whole environment, IPHONE_LINK with it.
        auto backend =
            IPhoneBridgeBackend::make({.udid = std::move(udid),
                                       .wifi = std::move(wifi),
                                       .coreDeviceRoute = std::move(route),
                                       .main = main,
                                       .clock = clock,
                                       .firstFrameLimit = firstFrameLimit,
                                       .bridge = bridge,
                                       .environment = processEnvironment(),
                                       .surface = view,
                                       .confirmIdle = {},
                                       .requestPerson = requestPerson,
                                       .reconnecting = [shown = std::weak_ptr(view)](bool reconnecting) {
                                           // The callback holds the view weakly, so it doesn't
                                           // keep it alive. Without a view there is nothing to
                                           // lock and the call does nothing.
                                           if (auto live = shown.lock()) {
                                               live->setReconnecting(reconnecting);
                                           }
                                       }});
        if (view) {
            // The backend was given the view as its surface, so a strong pointer back from the
            // view could leave the two keeping each other alive. Input that arrives after the
            // backend has gone is dropped.
            std::weak_ptr<IPhoneBridgeBackend> weak = backend;
            // Attached only now because the feed and the gate come from the finished backend.
            view->attach(
                backend->frameFeed(),
                [weak](AgentWire::Bytes message) {
                    if (auto live = weak.lock()) {
                        live->send(std::move(message));
                    }
                },
                backend->gate());
        }
        return backend;
    };
}

} // namespace obrisk
