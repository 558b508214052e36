// The apps of a simulator and their data. An app operation keeps to one route: a guarded call on
// the device object, or one run of simctl. File work happens in the simulator's folders on this
// machine, confined to the app's container; a preference is written inside the simulator so that
// its preference daemon sees it.

#include "Devices/Simulator/Controller/SimApps.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/LocalPaths.h"
#include "Devices/Common/Tools.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimAgentInput.h"
#include "Devices/Simulator/Controller/SimContainer.h"
#include "Devices/Simulator/Controller/SimControlRules.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimEnvironment.h"
#include "Devices/Simulator/Controller/SimInterfaceReader.h"
#include "Devices/Simulator/Input/SimKeyboard.h"
#include "Platform/PropertyList.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/Paths.h"

namespace obrisk {

namespace simapps_detail {

constexpr std::size_t preferencesLimit = std::size_t{16} << 20;

const std::string* textIn(const SimValue::Dictionary& properties, std::string_view key) {
    for (const auto& [name, value] : properties) {
        if (name == key) {
            return value.asText();
        }
    }
    return nullptr;
}

// A file URL's path, percent escapes decoded; the text itself when it is no file URL.
std::string filePath(const std::string& text) {
    constexpr std::string_view scheme = "file://";
    if (!text.starts_with(scheme)) {
        return text;
    }
    std::string path;
    std::string_view rest = std::string_view(text).substr(scheme.size());
    if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        rest.remove_prefix(slash); // a host ("localhost") is dropped
    }
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '%' && at + 2 < rest.size() &&
            std::isxdigit(static_cast<unsigned char>(rest[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[at + 2]))) {
            path += static_cast<char>(std::stoi(std::string(rest.substr(at + 1, 2)), nullptr, 16));
            at += 2;
        } else {
            path += rest[at];
        }
    }
    return path;
}

using Table = SimDeviceCalls::AppTable;

} // namespace simapps_detail

SimApps::SimApps(std::shared_ptr<SimDevice> device, ControllerGate& gate, const SimDeviceTools& tools,
                 SimInterfaceReader& reader, SimAgentInput& input, Clock& clock)
    : device_(std::move(device)), gate_(gate), tools_(tools), reader_(reader), input_(input), clock_(clock) {
}

// --- Apps ----------------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<ControlApp>> SimApps::listApps() {
    ControllerGate::Pass pass = gate_.enter("listApps()");
    SimDeviceCalls device = tools_.calls();
    std::function<simapps_detail::Table()> read = [device] { return device.installedApps(); };
    co_return SimControlRules::apps(co_await offload(read));
}

boost::asio::awaitable<void> SimApps::install(std::filesystem::path package, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("install(_:)");
    // An app is a folder, so its path may end in a slash, as a shell completes it.
    package = withoutTrailingSlashes(package);
    std::string extension = package.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    if (extension != "app") {
        throw ControlError::unsupported("A simulator installs a .app built for it, not a ." + extension +
                                        ".");
    }
    std::vector<std::string> arguments{package.string()};
    co_await tools_.simctl("install", std::move(arguments), std::chrono::seconds(180), std::move(stop));
}

boost::asio::awaitable<void> SimApps::uninstall(std::string app, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("uninstall(_:)");
    std::vector<std::string> arguments{std::move(app)};
    co_await tools_.simctl("uninstall", std::move(arguments), std::chrono::seconds(60), std::move(stop));
}

boost::asio::awaitable<void> SimApps::launch(std::string app, std::vector<std::string> arguments,
                                             std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("launch(_:arguments:)");
    std::string output;
    std::vector<std::string> launchArguments{app};
    launchArguments.insert(launchArguments.end(), arguments.begin(), arguments.end());
    // Named: a function made inside the co_await expression would be destroyed twice by the compiler.
    std::function<boost::asio::awaitable<void>()> change = [this, &output, launchArguments,
                                                            stop]() -> boost::asio::awaitable<void> {
        output = co_await tools_.simctl("launch", launchArguments, std::chrono::seconds(28), stop);
    };
    co_await reader_.withAppChange(change, CallContext(stop));
    if (!SimAppCommand::launchedPID(output, app)) {
        throw ControlError::failed("The simulator did not confirm a process ID for " + app + ".");
    }
}

boost::asio::awaitable<void> SimApps::launch(std::string app, ControlLaunchOptions options,
                                             std::stop_token stop) {
    if (options.environment.empty() && !options.language && !options.locale) {
        co_await launch(std::move(app), std::move(options.arguments), std::move(stop));
        co_return;
    }
    std::vector<std::string> arguments = SimLaunchInput::arguments(app, options);
    std::map<std::string, std::string> environment = SimLaunchInput::environment(options.environment);
    ControllerGate::Pass pass = gate_.enter("launch(_:options:)");
    arguments.insert(arguments.begin(), {"launch", "--terminate-running-process", tools_.udid()});
    if (environment.empty() && tools_.canRun()) {
        co_await tools_.simctlAsIs(std::move(arguments), std::chrono::seconds(30), std::move(stop));
        co_return;
    }
    co_await tools_.simctlWithEnvironment(std::move(arguments), std::chrono::seconds(30),
                                          std::move(environment), std::move(stop));
}

boost::asio::awaitable<void> SimApps::terminate(std::string app, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("terminate(_:)");
    std::function<boost::asio::awaitable<void>()> change = [this, app,
                                                            stop]() -> boost::asio::awaitable<void> {
        try {
            std::vector<std::string> arguments{app};
            co_await tools_.simctl("terminate", std::move(arguments), std::chrono::seconds(28), stop);
        } catch (const Tools::Failure& failure) {
            if (!SimAppCommand::alreadyStopped(failure.tool(), failure.status(), failure.output(),
                                               failure.wasSignalled())) {
                throw;
            }
        }
    };
    co_await reader_.withAppChange(change, CallContext(stop));
}

boost::asio::awaitable<void> SimApps::openURL(std::string url, std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("openURL(_:)");
    SimDeviceCalls device = tools_.calls();
    Clock* clock = &clock_;
    std::function<boost::asio::awaitable<void>()> change = [device, url, clock,
                                                            stop]() -> boost::asio::awaitable<void> {
        // The call keeps its thread until the runtime returns; past the deadline, or once the caller
        // has left, its answer is dropped.
        auto latch = std::make_shared<OneShot<std::exception_ptr>>();
        offloadDetached(
            [device, url, latch] {
                try {
                    device.open(url);
                    latch->settle(nullptr);
                } catch (...) {
                    latch->settle(std::current_exception());
                }
            },
            "sim.openurl");
        std::stop_callback leaving(stop, [latch] { latch->settle(std::make_exception_ptr(Cancelled())); });
        std::optional<std::exception_ptr> outcome = co_await latch->value(std::chrono::seconds(30), *clock);
        if (!outcome) {
            throw ControlError::timedOut(
                "The simulator didn't open a URL within 30 s. A locked screen on this computer "
                "stalls simulator app calls.");
        }
        if (*outcome) {
            std::rethrow_exception(*outcome);
        }
    };
    co_await reader_.withAppChange(change, CallContext(stop));
}

// --- App data ------------------------------------------------------------------------------------

boost::asio::awaitable<SimValue::Dictionary> SimApps::appProperties(std::string app) {
    SimDeviceCalls device = tools_.calls();
    std::function<SimValue::Dictionary()> read = [device, app] { return device.properties(app); };
    co_return co_await offload(read);
}

boost::asio::awaitable<std::filesystem::path> SimApps::fileRoot(std::optional<std::string> app) {
    if (app) {
        SimValue::Dictionary properties = co_await appProperties(*app);
        const std::string* container = simapps_detail::textIn(properties, "DataContainer");
        if (!container) {
            throw ControlError::unsupported(*app + " has no data container.");
        }
        co_return std::filesystem::path(simapps_detail::filePath(*container));
    }
    std::optional<std::string> path = device_ ? device_->dataPath() : std::nullopt;
    if (!path) {
        throw ControlError::unavailable("This simulator has no data folder.");
    }
    co_return std::filesystem::path(*path);
}

boost::asio::awaitable<std::vector<ControlFileEntry>> SimApps::listFiles(std::optional<std::string> app,
                                                                         std::string path) {
    ControllerGate::Pass pass = gate_.enter("listFiles(app:path:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(path, root);
    std::function<std::vector<ControlFileEntry>()> list = [root, path] {
        return SimContainer(root).list(path);
    };
    co_return co_await offload(list);
}

boost::asio::awaitable<std::vector<ControlPreference>> SimApps::preferences(std::string app) {
    ControllerGate::Pass pass = gate_.enter("preferences(app:)");
    std::filesystem::path root = co_await fileRoot(app);
    std::function<std::vector<ControlPreference>()> read = [root, app]() -> std::vector<ControlPreference> {
        using simapps_detail::preferencesLimit;
        if (app.find('/') != std::string::npos) {
            return {};
        }
        // Read inside the container only: the app may have replaced its file with a link.
        std::optional<std::string> bytes;
        try {
            bytes = SimContainer(root).read("Library/Preferences/" + app + ".plist", preferencesLimit);
        } catch (const std::exception&) {
            return {};
        }
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        if (!list || !list->isDictionary()) {
            return {};
        }
        return SimEnvironment::preferences(app, *list);
    };
    co_return co_await offload(read);
}

boost::asio::awaitable<void> SimApps::setPreference(ControlPreference preference, std::string app) {
    ControllerGate::Pass pass = gate_.enter("setPreference(_:app:)");
    std::filesystem::path root = co_await fileRoot(app);
    // The app's own file, whatever domain the preference names; defaults adds the extension.
    std::string domain = SimContainer::contained("Library/Preferences/" + app, root).string();
    std::vector<std::string> write =
        SimEnvironment::defaultsWriteArguments(domain, preference.key, preference.type, preference.value);
    co_await tools_.guest(std::move(write));
}

boost::asio::awaitable<std::vector<std::string>> SimApps::shortcuts(std::string app) {
    ControllerGate::Pass pass = gate_.enter("shortcuts(app:)");
    SimValue::Dictionary properties = co_await appProperties(app);
    const std::string* bundle = simapps_detail::textIn(properties, "Path");
    if (!bundle) {
        co_return std::vector<std::string>{};
    }
    std::filesystem::path info = std::filesystem::path(*bundle) / "Info.plist";
    std::function<std::vector<std::string>()> read = [info]() -> std::vector<std::string> {
        std::optional<std::string> bytes;
        try {
            bytes = readWholeFile(info);
        } catch (const std::exception&) {
            return {};
        }
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        const PropertyList* items =
            list && list->isDictionary() ? list->find("UIApplicationShortcutItems") : nullptr;
        std::vector<std::string> titles;
        if (!items || !items->isArray()) {
            return titles;
        }
        for (const PropertyList& item : items->items()) {
            const PropertyList* title =
                item.isDictionary() ? item.find("UIApplicationShortcutItemTitle") : nullptr;
            if (title && title->isString()) {
                titles.push_back(title->text());
            }
        }
        return titles;
    };
    co_return co_await offload(read);
}

boost::asio::awaitable<void> SimApps::runShortcut(std::string title, std::string app) {
    ControllerGate::Pass pass = gate_.enter("runShortcut(_:app:)");
    SimValue::Dictionary properties = co_await appProperties(app);
    const std::string* shown = simapps_detail::textIn(properties, "CFBundleDisplayName");
    if (!shown) {
        shown = simapps_detail::textIn(properties, "CFBundleName");
    }
    if (!shown) {
        throw ControlError::notFound(app + " has no name to find on the Home Screen.");
    }
    std::string name = *shown;
    co_await input_.checkTakeover();
    input_.pressUsage(SimKeyboard::consumerPage, 0x40);
    co_await input_.pause(std::chrono::milliseconds(900));
    ControlNode home = co_await reader_.treeNow();
    std::optional<UnitPoint> icon = SimControlRules::labelledCentre(home, name);
    if (!icon) {
        throw ControlError::notFound(name + " isn't on the Home Screen page showing.");
    }
    ControlGesture hold = ControlGesture::longPress(*icon, 800);
    co_await input_.run(std::move(hold));
    co_await input_.pause(std::chrono::milliseconds(500));
    ControlNode menu = co_await reader_.treeNow();
    if (std::optional<UnitPoint> action = SimControlRules::labelledCentre(menu, title)) {
        ControlGesture tap = ControlGesture::tap(*action);
        co_await input_.run(std::move(tap));
        co_return;
    }
    ControlGesture dismiss = ControlGesture::tap({0.5, 0.02});
    co_await input_.run(std::move(dismiss));
    throw ControlError::notFound(name + " has no quick action called " + title + ".");
}

boost::asio::awaitable<void> SimApps::pushFile(std::filesystem::path local, std::optional<std::string> app,
                                               std::string devicePath) {
    ControllerGate::Pass pass = gate_.enter("pushFile(_:toApp:path:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(devicePath, root);
    std::function<bool()> copy = [root, local, devicePath] {
        SimContainer(root).push(local, devicePath);
        return true;
    };
    co_await offload(copy);
}

boost::asio::awaitable<void> SimApps::pullFile(std::optional<std::string> app, std::string devicePath,
                                               std::filesystem::path local) {
    ControllerGate::Pass pass = gate_.enter("pullFile(fromApp:path:to:)");
    std::filesystem::path root = co_await fileRoot(std::move(app));
    SimContainer::contained(devicePath, root);
    std::function<bool()> copy = [root, local, devicePath] {
        SimContainer(root).pull(devicePath, local);
        return true;
    };
    co_await offload(copy);
}

} // namespace obrisk
