#pragma once

// The app's spine without a toolkit: what is made at launch and in which order, how the stage
// window is shown again, when closing the last window quits, and the one orderly quit. The parts
// it makes and drives (windows, menus, the model's loops, the control plane) sit behind
// AppShellParts, which the app implements with Qt (or without windows when headless) and tests
// implement with a log.
//
//   AppDelegate delegate(parts, {.headless = ControlLaunch::isHeadless()}, main.executor());
//   delegate.didFinishLaunching();
//   AppQuit::install([&] { main.post([&] { delegate.shouldTerminate(); }); });
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

// Read once per process and kept for its life.
struct LaunchFlags {
    bool headless = false; // started by an agent ("--agent"): no window on screen, no status menu
    bool selfTest = false; // OBRISK_DEVICES_SELFTEST set: windows behind others, never activates
};

class AppShellParts {
public:
    enum class Order : std::uint8_t { front, back };
    virtual ~AppShellParts() = default;

    // --- Launch, in the order the delegate calls them ------------------------------------------
    virtual double phoneLongEdge() const = 0;
    // The stage window with this content size, titled, its frame restored or centred; not shown.
    virtual void makeStageWindow(ShellSize content) = 0;
    virtual void orderStageWindow(Order order) = 0;
    virtual void makeFollower() = 0; // sizes the window at once
    virtual void makeModeController() = 0; // enters full-window mode at once when stored
    virtual void makeMenuBar() = 0;
    virtual void makeStatusMenu(std::function<void()> showWindow) = 0;
    // From now on an inventory change rebuilds the menu bar's device menu.
    virtual void rebuildMenuOnInventoryChange() = 0;
    virtual void makeDeviceWindows() = 0;
    virtual void startRefreshing() = 0;
    // Selects nothing that exists, so the model neither restores nor connects the last device.
    virtual void clearSelection() = 0;
    virtual void startControlPlane() = 0;
    virtual void checkForCrashSinceLastLaunch() = 0;
    // Records main-thread stalls in the metrics trace from now on; nothing while metrics are off.
    virtual void watchMainThread() = 0;
    // Calls `request` on the main thread for every SIGTERM or SIGINT from now on; neither kills.
    virtual void watchTermination(std::function<void()> request) = 0;

    // --- Showing the window --------------------------------------------------------------------
    virtual bool hasStageWindow() const = 0;
    virtual void becomeRegularApp() = 0;
    virtual void activate() = 0;
    virtual bool keepRunningInMenuBar() const = 0;

    // --- What the stage window's events reach ----------------------------------------------------
    virtual std::optional<std::string> selectedID() const = 0;
    virtual bool isPoppedOut(const std::string& id) const = 0;
    virtual void focusDevice(const std::string& id) = 0;
    virtual void setStageVisible(bool visible) = 0;
    virtual void finishFollowIfHidden() = 0;
    virtual void modeWindowChanged() = 0;
    virtual void followAnimated() = 0;

    // --- The quit sequence -----------------------------------------------------------------------
    virtual void setTerminating() = 0;
    // Takes every window off the screen at once: the person asked to quit, and the devices'
    // teardown that follows can take seconds.
    virtual void hideWindows() = 0;
    // Every agent's call still running ends now, answered as the app quitting, and every later one is
    // refused; the agents stay connected until closeAgentConnections. A call waiting on a device must
    // not hold that device's teardown, nor the quit with it.
    virtual void refuseAgentCalls() = 0;
    // Returns at once unless a Disconnect All the person started still runs.
    virtual boost::asio::awaitable<void> waitForDisconnectAll() = 0;
    // Lets go of leases held only by linger, when the control plane has a core.
    virtual boost::asio::awaitable<void> releaseLingering() = 0;
    // Disconnects every device and waits for every teardown.
    virtual boost::asio::awaitable<void> disconnectAll() = 0;
    // Closes every agent's connection once its calls have ended; bounded. A call still running when
    // the loop ends would wait for it for ever, and hold the quit with it. False when a call that did
    // not end within the patience was left behind.
    virtual boost::asio::awaitable<bool> closeAgentConnections() = 0;
    // Ends the run loop: the process exits.
    virtual void terminateNow() = 0;
    // Ends the process at once, running no destructors: a call left behind may still reach the model
    // and the loop, which must not go under it. Only once every device has been let go.
    virtual void endProcessNow() = 0;
};

class AppDelegate {
public:
    static constexpr std::string_view activityReason = "Agents drive devices with millisecond timing";

    AppDelegate(AppShellParts& parts, LaunchFlags flags, Executor main);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The stage window's first content size for a preferred long edge L: L/2 (halves away from
    // zero) + 612 wide, max(L, 560) + 148 high (1002 x 928 for 780).
    static ShellSize firstStageSize(double longEdge);

    void didFinishLaunching();
    // The app was opened again: shows the stage window; always handled.
    bool shouldHandleReopen();
    // From then on the app is a regular one; the window comes forward (behind others in self-test).
    void showWindow();
    bool shouldTerminateAfterLastWindowClosed() const;
    // The quit path: the first request starts the orderly sequence, later ones are absorbed. The
    // process ends when the sequence calls terminateNow.
    void shouldTerminate();
    bool isFinishing() const { return finishing_; }

    // The stage window's events.
    void stageBecameKey();
    void stageVisibilityChanged(bool visible);
    void stageMovedOrResized();
    void stageChangedScreen();

private:
    boost::asio::awaitable<void> quitSequence();

    AppShellParts& parts_;
    LaunchFlags flags_;
    Executor main_;
    bool launched_ = false;
    bool finishing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace obrisk
