// The app operations of a simulator's controller: list, install, uninstall, launch, terminate and
// open a URL. Each keeps to one route: a guarded call on the device object, or one run of simctl.

#include "Devices/Simulator/Controller/SimulatorController.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/Tools.h"
#include "Runtime/Await.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace obrisk {

namespace simapps_detail {

// The lines of a tool's output at every kind of line break, empty lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
    static constexpr std::string_view breaks[] = {"\r\n", "\n",       "\v",           "\f",
                                                  "\r",   "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::vector<std::string_view> found;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        for (std::string_view mark : breaks) {
            if (text.substr(at, mark.size()) == mark) {
                length = mark.size();
                break;
            }
        }
        if (length == 0) {
            ++at;
            continue;
        }
        if (at > start) {
            found.push_back(text.substr(start, at - start));
        }
        at += length;
        start = at;
    }
    if (start < text.size()) {
        found.push_back(text.substr(start));
    }
    return found;
}

const std::string* textOf(const SimValue::Dictionary& properties, const std::string& key) {
    for (const auto& [name, value] : properties) {
        if (name == key) {
            return value.asText();
        }
    }
    return nullptr;
}

using Table = SimDeviceCalls::AppTable;

} // namespace simapps_detail

std::optional<std::int32_t> SimAppCommand::launchedPID(std::string_view output, std::string_view app) {
    auto found = simapps_detail::lines(output);
    if (found.size() != 1) {
        return std::nullopt;
    }
    std::string_view line = found.front();
    if (line.size() < app.size() + 2 || line.substr(0, app.size()) != app ||
        line.substr(app.size(), 2) != ": ") {
        return std::nullopt;
    }
    std::string_view digits = line.substr(app.size() + 2);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid < 1) {
        return std::nullopt;
    }
    return pid;
}

bool SimAppCommand::alreadyStopped(const std::string& tool, std::int32_t status, const std::string& output,
                                   bool wasSignalled) {
    if (tool != "simctl" || wasSignalled || status != 3) {
        return false;
    }
    auto found = simapps_detail::lines(output);
    return !found.empty() &&
           found.front() ==
               "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=3):";
}

std::vector<ControlApp> SimControlRules::apps(const std::map<std::string, SimValue::Dictionary>& table) {
    using simapps_detail::textOf;
    std::vector<ControlApp> rows;
    for (const auto& [id, properties] : table) {
        ControlApp app;
        app.id = id;
        if (const std::string* name = textOf(properties, "CFBundleDisplayName")) {
            app.name = *name;
        } else if (const std::string* bundleName = textOf(properties, "CFBundleName")) {
            app.name = *bundleName;
        }
        if (const std::string* version = textOf(properties, "CFBundleShortVersionString")) {
            app.version = *version;
        } else if (const std::string* build = textOf(properties, "CFBundleVersion")) {
            app.version = *build;
        }
        const std::string* type = textOf(properties, "ApplicationType");
        app.isSystem = !type || *type != "User";
        rows.push_back(std::move(app));
    }
    std::sort(rows.begin(), rows.end(), [](const ControlApp& a, const ControlApp& b) { return a.id < b.id; });
    return rows;
}

boost::asio::awaitable<std::vector<ControlApp>> SimulatorController::listApps() {
    ControllerGate::Pass pass = gate_.enter("listApps()");
    SimDeviceCalls device = tools_.calls();
    std::function<simapps_detail::Table()> read = [device] { return device.installedApps(); };
    co_return SimControlRules::apps(co_await offload(read));
}

boost::asio::awaitable<void> SimulatorController::install(std::filesystem::path package) {
    ControllerGate::Pass pass = gate_.enter("install(_:)");
    std::string extension = package.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    if (extension != "app") {
        throw ControlError::unsupported("A simulator installs a .app built for it, not a ." + extension +
                                        ".");
    }
    std::vector<std::string> arguments{package.string()};
    co_await tools_.simctl("install", std::move(arguments), std::chrono::seconds(180));
}

boost::asio::awaitable<void> SimulatorController::uninstall(std::string app) {
    ControllerGate::Pass pass = gate_.enter("uninstall(_:)");
    std::vector<std::string> arguments{std::move(app)};
    co_await tools_.simctl("uninstall", std::move(arguments), std::chrono::seconds(60));
}

boost::asio::awaitable<void> SimulatorController::launch(std::string app,
                                                         std::vector<std::string> arguments) {
    ControllerGate::Pass pass = gate_.enter("launch(_:arguments:)");
    std::string output;
    std::vector<std::string> launchArguments{app};
    launchArguments.insert(launchArguments.end(), arguments.begin(), arguments.end());
    // Named: a function made inside the co_await expression would be destroyed twice by the compiler.
    std::function<boost::asio::awaitable<void>()> change =
        [this, &output, launchArguments]() -> boost::asio::awaitable<void> {
        output = co_await tools_.simctl("launch", launchArguments, std::chrono::seconds(28));
    };
    co_await ax_->withAppChange(change);
    if (!SimAppCommand::launchedPID(output, app)) {
        throw ControlError::failed("The simulator did not confirm a process ID for " + app + ".");
    }
}

boost::asio::awaitable<void> SimulatorController::terminate(std::string app) {
    ControllerGate::Pass pass = gate_.enter("terminate(_:)");
    std::function<boost::asio::awaitable<void>()> change = [this, app]() -> boost::asio::awaitable<void> {
        try {
            std::vector<std::string> arguments{app};
            co_await tools_.simctl("terminate", std::move(arguments), std::chrono::seconds(28));
        } catch (const Tools::Failure& failure) {
            if (!SimAppCommand::alreadyStopped(failure.tool(), failure.status(), failure.output(),
                                               failure.wasSignalled())) {
                throw;
            }
        }
    };
    co_await ax_->withAppChange(change);
}

boost::asio::awaitable<void> SimulatorController::openURL(std::string url) {
    ControllerGate::Pass pass = gate_.enter("openURL(_:)");
    SimDeviceCalls device = tools_.calls();
    Clock* clock = &clock_;
    std::function<boost::asio::awaitable<void>()> change = [device, url,
                                                            clock]() -> boost::asio::awaitable<void> {
        // The call keeps its thread until the runtime returns; past the deadline its answer is dropped.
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
    co_await ax_->withAppChange(change);
}

} // namespace obrisk
