// Device conditions of a simulator: accessibility, language and animation settings, a location
// route played in the background, push notifications, permission resets and status-bar overrides.
// The first change of each condition records how to put it back; a reset and the end of the
// session walk those records.

#include "Devices/Simulator/Controller/SimConditions.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimEnvironment.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

namespace simconditions_detail {

// Creates `file` (never an existing one, never through a link) with `bytes`, readable by us alone.
void writeNewFile(const std::filesystem::path& file, const std::string& bytes) {
    OwnedDescriptor descriptor(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!descriptor) {
        throw std::system_error(errno, std::generic_category(), "Cannot create " + file.string());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(descriptor.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot write " + file.string());
        }
        written += static_cast<std::size_t>(count);
    }
}

// One location route: the points at their times from one start, none sent once stopped.
boost::asio::awaitable<void> playPoints(SimDeviceCalls device, Clock& clock,
                                        std::vector<ControlRoutePoint> points, std::stop_token stop) {
    Clock::TimePoint start = clock.now();
    for (const ControlRoutePoint& point : points) {
        Clock::Duration wait = start + std::chrono::milliseconds(point.atMilliseconds) - clock.now();
        if (wait > Clock::Duration::zero()) {
            try {
                co_await clock.sleep(wait, stop);
            } catch (const Cancelled&) {
                co_return;
            }
        }
        if (stop.stop_requested()) {
            co_return;
        }
        double latitude = point.latitude;
        double longitude = point.longitude;
        std::function<bool()> set = [device, latitude, longitude] {
            device.setLocation(latitude, longitude);
            return true;
        };
        try {
            co_await offload(set);
        } catch (...) {
            // A point the simulator refused is skipped; the next one comes at its time.
        }
    }
}

} // namespace simconditions_detail

SimConditions::SimConditions(ControllerGate& gate, const SimDeviceTools& tools, Clock& clock,
                             std::filesystem::path scratch)
    : gate_(gate), tools_(tools), clock_(clock), scratch_(std::move(scratch)) { }

// --- Environment settings --------------------------------------------------------------------------

boost::asio::awaitable<void> SimConditions::setDefault(std::string domain, std::string key, bool value,
                                                       std::string notify) {
    std::string restoreKey = domain + "." + key;
    if (!restores_.contains(restoreKey)) {
        std::optional<std::string> printed;
        try {
            std::vector<std::string> read{"defaults", "read", domain, key};
            printed = co_await tools_.guest(std::move(read));
        } catch (const std::exception&) {
            // An unreadable key counts as absent: the undo deletes it.
        }
        restores_.append(restoreKey, [this, domain, key, printed, notify]() -> boost::asio::awaitable<void> {
            std::vector<std::string> back = SimEnvironment::restoreArguments(domain, key, printed);
            co_await tools_.guest(std::move(back));
            try {
                std::vector<std::string> post{"notifyutil", "-p", notify};
                co_await tools_.guest(std::move(post), std::chrono::seconds(5));
            } catch (const std::exception&) {
                // Apps read the value again on their next launch.
            }
        });
    }
    std::vector<std::string> write{"defaults", "write", domain, key, "-bool", value ? "YES" : "NO"};
    co_await tools_.guest(std::move(write));
    std::vector<std::string> post{"notifyutil", "-p", notify};
    co_await tools_.guest(std::move(post));
}

boost::asio::awaitable<void> SimConditions::setEnvironment(ControlEnvironment environment) {
    if (auto refusal = SimEnvironment::refusal(environment)) {
        throw *refusal;
    }
    ControllerGate::Pass pass = gate_.enter("setEnvironment(_:)");
    // A setting read through `ui` and put back with the text it printed.
    auto recordUI = [this](std::string key, std::string setting) -> boost::asio::awaitable<void> {
        if (restores_.contains(key)) {
            co_return;
        }
        std::vector<std::string> read{setting};
        std::string output = co_await tools_.simctl("ui", std::move(read), std::chrono::seconds(10));
        std::string printed(text::trim(output));
        restores_.append(key, [this, setting, printed]() -> boost::asio::awaitable<void> {
            std::vector<std::string> back{setting, printed};
            co_await tools_.simctl("ui", std::move(back), std::chrono::seconds(10));
        });
    };
    if (environment.fontScale) {
        co_await recordUI("contentSize", "content_size");
        std::vector<std::string> apply{"content_size", SimEnvironment::contentSize(*environment.fontScale)};
        co_await tools_.simctl("ui", std::move(apply), std::chrono::seconds(10));
    }
    if (environment.highContrast) {
        co_await recordUI("contrast", "increase_contrast");
        std::vector<std::string> apply{"increase_contrast",
                                       *environment.highContrast ? "enabled" : "disabled"};
        co_await tools_.simctl("ui", std::move(apply), std::chrono::seconds(10));
    }
    if (environment.reduceMotion) {
        co_await setDefault("com.apple.Accessibility", "ReduceMotionEnabled", *environment.reduceMotion,
                            "com.apple.accessibility.reduce.motion.status");
    }
    if (environment.boldText) {
        co_await setDefault("com.apple.Accessibility", "EnhancedTextLegibilityEnabled", *environment.boldText,
                            "com.apple.accessibility.bold.text.status");
    }
    if (environment.animationScale) {
        SimDeviceCalls device = tools_.calls();
        if (!restores_.contains("slowAnimations")) {
            restores_.append("slowAnimations", [device]() -> boost::asio::awaitable<void> {
                std::function<void()> off = [device] {
                    device.setDebugOption("debug_slow_animations", false);
                };
                co_await SimDeviceTools::offThread(std::move(off));
            });
        }
        bool slow = *environment.animationScale == 10;
        std::function<void()> apply = [device, slow] {
            device.setDebugOption("debug_slow_animations", slow);
        };
        co_await SimDeviceTools::offThread(std::move(apply));
    }
    if (environment.locale) {
        std::string languages = *environment.locale;
        std::replace(languages.begin(), languages.end(), '_', '-');
        const std::pair<std::string, std::vector<std::string>> globals[] = {
            {"AppleLocale", {"-string", *environment.locale}},
            {"AppleLanguages", {"-array", languages}},
        };
        for (const auto& [key, value] : globals) {
            std::string restoreKey = "global." + key;
            if (!restores_.contains(restoreKey)) {
                std::optional<std::string> printed;
                try {
                    std::vector<std::string> read{"defaults", "read", "-g", key};
                    printed = co_await tools_.guest(std::move(read));
                } catch (const std::exception&) {
                    // Not set before: the undo deletes it.
                }
                restores_.append(restoreKey, [this, key = key, printed]() -> boost::asio::awaitable<void> {
                    std::vector<std::string> back = SimEnvironment::restoreArguments("-g", key, printed);
                    co_await tools_.guest(std::move(back));
                });
            }
            std::vector<std::string> write{"defaults", "write", "-g", key};
            write.insert(write.end(), value.begin(), value.end());
            co_await tools_.guest(std::move(write));
        }
    }
}

boost::asio::awaitable<void> SimConditions::resetEnvironment() {
    ControllerGate::Pass pass = gate_.enter("resetEnvironment()");
    // What setEnvironment changed goes back; a played route and a status-bar override are conditions
    // of their own, each with its own way back, and stay until then or the session's end (a clean
    // status bar kept for captures must not quietly fall back to real time while shown as kept).
    co_await restores_.restore([](const std::string& key) { return key != routeKey && key != statusBarKey; });
}

boost::asio::awaitable<void> SimConditions::restoreAll() {
    co_await restores_.restoreAll();
}

// --- Location routes -------------------------------------------------------------------------------

void SimConditions::noteLocationRestore() {
    if (!restores_.contains(routeKey)) {
        restores_.append(routeKey, [this]() -> boost::asio::awaitable<void> { co_await endRoute(); });
    }
}

boost::asio::awaitable<void> SimConditions::playRoute(std::vector<ControlRoutePoint> points) {
    if (points.empty()) {
        throw ControlError::failed("A route needs at least one point.");
    }
    ControllerGate::Pass pass = gate_.enter("playRoute(_:)");
    SimDeviceCalls device = tools_.calls();
    {
        std::lock_guard lock(routeMutex_);
        if (routeTask_) {
            routeTask_->stop.request_stop();
        }
    }
    noteLocationRestore();
    RouteTask task;
    auto executor = co_await boost::asio::this_coro::executor;
    OneShot<> ended = task.ended;
    boost::asio::co_spawn(
        executor, simconditions_detail::playPoints(device, clock_, std::move(points), task.stop.get_token()),
        [ended](std::exception_ptr) { ended.settle(); });
    std::lock_guard lock(routeMutex_);
    routeTask_ = std::move(task);
}

boost::asio::awaitable<void> SimConditions::endRoute() {
    std::optional<RouteTask> task;
    {
        std::lock_guard lock(routeMutex_);
        task = std::exchange(routeTask_, std::nullopt);
    }
    if (task) {
        task->stop.request_stop();
        co_await task->ended.value();
    }
    SimDeviceCalls device = tools_.calls();
    std::function<void()> clear = [device] { device.clearLocation(); };
    co_await SimDeviceTools::offThread(std::move(clear));
}

boost::asio::awaitable<void> SimConditions::stopRoute() {
    ControllerGate::Pass pass = gate_.enter("stopRoute()");
    co_await endRoute();
}

// --- Notifications, permissions and the status bar -------------------------------------------------

boost::asio::awaitable<void> SimConditions::sendNotification(ControlNotification notification) {
    ControllerGate::Pass pass = gate_.enter("sendNotification(_:)");
    std::string payload = SimEnvironment::pushPayload(notification);
    // A folder of our own, so nobody else can put a file or a link where the payload goes.
    PrivateFolder folder("push", scratch_);
    std::filesystem::path file = folder.path() / ("obrisk-push-" + SimUUID::random().text() + ".json");
    simconditions_detail::writeNewFile(file, payload);
    std::vector<std::string> arguments{notification.app, file.string()};
    co_await tools_.simctl("push", std::move(arguments), std::chrono::seconds(15));
}

boost::asio::awaitable<void> SimConditions::resetPermissions(std::string app) {
    ControllerGate::Pass pass = gate_.enter("resetPermissions(app:)");
    std::vector<std::string> arguments{"reset", "all", std::move(app)};
    co_await tools_.simctl("privacy", std::move(arguments), std::chrono::seconds(15));
}

boost::asio::awaitable<void> SimConditions::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    ControllerGate::Pass pass = gate_.enter("setStatusBar(_:)");
    if (!statusBar) {
        std::vector<std::string> clear{"clear"};
        co_await tools_.simctl("status_bar", std::move(clear), std::chrono::seconds(10));
        co_return;
    }
    if (!restores_.contains(statusBarKey)) {
        restores_.append(statusBarKey, [this]() -> boost::asio::awaitable<void> {
            std::vector<std::string> clear{"clear"};
            co_await tools_.simctl("status_bar", std::move(clear), std::chrono::seconds(10));
        });
    }
    std::vector<std::string> options = SimEnvironment::statusBarArguments(*statusBar);
    if (options.empty()) {
        co_return;
    }
    options.insert(options.begin(), "override");
    co_await tools_.simctl("status_bar", std::move(options), std::chrono::seconds(10));
}

} // namespace obrisk
