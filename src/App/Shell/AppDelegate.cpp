#include "App/Shell/AppDelegate.h"

#include "Runtime/Actor.h"
#include "Runtime/Log.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace obrisk {

namespace appdelegate_detail {

// The stage's fixed bands around the picture: the side slots, and the bands above and below.
constexpr double stageSideSlots = 612;
constexpr double stageBandsHeight = 56 + 92;
constexpr double stageShortestPicture = 560;

// One step of the quit sequence; a failure is logged and the sequence goes on, so quitting never
// stops half way.
boost::asio::awaitable<void> quitStep(boost::asio::awaitable<void> step, std::string_view what) {
    try {
        co_await std::move(step);
    } catch (const std::exception& error) {
        logMessage(LogLevel::error, "app", std::string(what) + " failed while quitting: " + error.what());
    } catch (...) {
        logMessage(LogLevel::error, "app", std::string(what) + " failed while quitting");
    }
}

} // namespace appdelegate_detail

AppDelegate::AppDelegate(AppShellParts& parts, LaunchFlags flags, Executor main)
    : parts_(parts), flags_(flags), main_(std::move(main)) { }

AppDelegate::~AppDelegate() {
    *alive_ = false;
}

ShellSize AppDelegate::firstStageSize(double longEdge) {
    using namespace appdelegate_detail;
    return {std::round(longEdge * 0.5) + stageSideSlots,
            std::max(longEdge, stageShortestPicture) + stageBandsHeight};
}

void AppDelegate::didFinishLaunching() {
    if (launched_) {
        return;
    }
    launched_ = true;
    parts_.makeStageWindow(firstStageSize(parts_.phoneLongEdge()));
    if (!flags_.headless) {
        parts_.orderStageWindow(flags_.selfTest ? AppShellParts::Order::back : AppShellParts::Order::front);
    }
    parts_.makeFollower();
    parts_.makeModeController();
    parts_.makeMenuBar();
    if (!flags_.headless && !flags_.selfTest) {
        std::weak_ptr<bool> alive = alive_;
        parts_.makeStatusMenu([this, alive] {
            if (alive.lock()) {
                showWindow();
            }
        });
    }
    parts_.rebuildMenuOnInventoryChange();
    parts_.makeDeviceWindows();
    parts_.startRefreshing();
    if (flags_.headless) {
        parts_.clearSelection();
    }
    // Watched before agents can reach the app: a SIGTERM from an agent that is served at once must
    // not kill the app with its devices still held. The quit it asks for runs on the main loop, so
    // only once launching has finished.
    std::weak_ptr<bool> alive = alive_;
    parts_.watchTermination([this, alive] {
        if (alive.lock()) {
            shouldTerminate();
        }
    });
    parts_.startControlPlane();
    // The notice is shown in the window; a headless run leaves the check, and what it would take
    // away, to the next launch with one.
    if (!flags_.selfTest && !flags_.headless) {
        parts_.checkForCrashSinceLastLaunch();
    }
    parts_.watchMainThread();
}

bool AppDelegate::shouldHandleReopen() {
    showWindow();
    return true;
}

void AppDelegate::showWindow() {
    parts_.becomeRegularApp();
    if (parts_.hasStageWindow()) {
        parts_.orderStageWindow(flags_.selfTest ? AppShellParts::Order::back : AppShellParts::Order::front);
    }
    if (!flags_.selfTest) {
        parts_.activate();
    }
}

bool AppDelegate::shouldTerminateAfterLastWindowClosed() const {
    if (flags_.headless || flags_.selfTest) {
        return true;
    }
    return !parts_.keepRunningInMenuBar();
}

void AppDelegate::shouldTerminate() {
    if (finishing_) {
        return;
    }
    finishing_ = true;
    parts_.setTerminating();
    parts_.hideWindows();
    parts_.refuseAgentCalls();
    spawnDetached(main_, quitSequence(), "quit");
}

boost::asio::awaitable<void> AppDelegate::quitSequence() {
    using appdelegate_detail::quitStep;
    std::weak_ptr<bool> alive = alive_;
    AppShellParts& parts = parts_;
    co_await quitStep(parts.waitForDisconnectAll(), "Waiting for Disconnect All");
    co_await quitStep(parts.releaseLingering(), "Releasing lingering leases");
    co_await quitStep(parts.disconnectAll(), "Disconnecting every device");
    bool closed = true;
    auto closing = [](AppShellParts& parts, bool& closed) -> boost::asio::awaitable<void> {
        closed = co_await parts.closeAgentConnections();
    };
    co_await quitStep(closing(parts, closed), "Closing the agents' connections");
    if (!alive.lock()) {
        co_return;
    }
    if (closed) {
        parts.terminateNow();
    } else {
        parts.endProcessNow();
    }
}

void AppDelegate::stageBecameKey() {
    std::optional<std::string> selected = parts_.selectedID();
    if (selected && !parts_.isPoppedOut(*selected)) {
        parts_.focusDevice(*selected);
    }
}

void AppDelegate::stageVisibilityChanged(bool visible) {
    parts_.setStageVisible(visible);
    parts_.finishFollowIfHidden();
}

void AppDelegate::stageMovedOrResized() {
    parts_.modeWindowChanged();
}

void AppDelegate::stageChangedScreen() {
    parts_.followAnimated();
}

} // namespace obrisk
