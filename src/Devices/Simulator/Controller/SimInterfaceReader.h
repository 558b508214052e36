#pragma once

// The interface of the app in front of one simulator, as the accessibility worker reads it: the
// element tree, the app's identity and a system alert over it, and the interface orientation the
// screen root's shape gives away, with the rotations the controller asks of the device. Owns the
// worker (or the answers given in its place), the orientation gone by and its background re-reads.
//
//   SimInterfaceReader reader({.udid = udid, .framebuffer = screen, .executor = main}, gate, tools, clock);
//   ControlNode root = co_await reader.snapshot();         // admitted
//   reader.refreshOrientationSoon(300ms, false, owner);    // the caller does not wait
//   co_await reader.setOrientation(ControlOrientation::landscapeLeft);
//
// Calls may overlap; the orientation state, the refresher and the worker each keep their own lock.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"
#include "Devices/Simulator/Controller/SimOrientationRefresh.h"
#include "Devices/Simulator/Controller/SimOrientationState.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class ControllerGate;
class SimDeviceTools;
class SimFramebuffer;

class SimInterfaceReader {
public:
    // One accessibility query: its kind, the application's process for an application query,
    // whether to prepare accessibility first, and the allowance.
    using Query = std::function<boost::asio::awaitable<SimAccessibilityReply>(
        SimAccessibilityQuery::Kind, std::optional<std::int32_t> pid, bool prepareAccessibility,
        Clock::Duration within, CallContext)>;
    // A change of the app in front (a launch, a termination, an opened URL).
    using AppChange = std::function<boost::asio::awaitable<void>()>;

    struct Options {
        std::string udid;
        // The worker's command; by default this executable in worker mode.
        std::optional<SimAccessibilityProcess::Command> worker;
        // Answers every query instead of the worker (tests).
        Query answers;
        std::shared_ptr<SimFramebuffer> framebuffer;
        // Where the background re-reads run; without it there are none.
        Executor executor{};
    };

    SimInterfaceReader(Options options, ControllerGate& gate, const SimDeviceTools& tools, Clock& clock);
    SimInterfaceReader(const SimInterfaceReader&) = delete;
    SimInterfaceReader& operator=(const SimInterfaceReader&) = delete;

    // --- The element tree ---------------------------------------------------------------------------
    // The element tree of the screen now, without admission of its own (its callers are admitted).
    // A stop asked for while the worker reads it ends the read with Cancelled.
    boost::asio::awaitable<ControlNode> treeNow(std::stop_token stop = {});
    boost::asio::awaitable<ControlNode> snapshot(std::stop_token stop = {});
    // The tree with a system alert in it: the app's when it shows one, else SpringBoard's when that
    // does, else the app's; unsupported when SpringBoard cannot be read. A stop asked for before
    // or while SpringBoard is read ends it with Cancelled, whatever the read came to.
    boost::asio::awaitable<ControlNode> alertSnapshot(std::stop_token stop = {});
    // A stop ends the query with Cancelled.
    boost::asio::awaitable<std::optional<std::string>> foregroundApp(std::stop_token stop = {});
    boost::asio::awaitable<void> restartReader();
    // Runs `change` the way the worker has the app in front changed under it; a change given up
    // by the context before it began does not run.
    boost::asio::awaitable<void> withAppChange(AppChange change, CallContext context = {});
    // Stops the worker; false when it did not exit.
    boost::asio::awaitable<bool> closeWorker();
    // The screen in points as the app in front shows it; zero by zero before the first frame.
    SimSize interfaceSize() const;

    // --- Orientation --------------------------------------------------------------------------------
    // A background re-read of the interface orientation from the screen root's shape, unless one
    // runs or the last started less than `every` ago; the caller does not wait. With
    // `prepareAccessibility` a failing read is retried every 0.25 s for up to 40 s, else tried once.
    // The re-read holds `owner` (what keeps this reader and the gate and tools it uses alive) only
    // weakly, and ends once that is gone.
    void refreshOrientationSoon(Clock::Duration every, bool prepareAccessibility,
                                std::weak_ptr<const void> owner);
    // For good: no re-read starts afterwards and the running one is cancelled; that re-read.
    std::shared_ptr<SimOrientationRefresh::Task> closeRefresh();
    bool isRefreshingOrientation() const { return refresh_ && refresh_->isRunning(); }
    // Takes the shape of a screen root read from `startedAt` on: a wide root on an upright device
    // turns the device to landscape left; readings begun within 2 s of a rotation are ignored.
    boost::asio::awaitable<void> noteOrientation(SimSize rootSize, Clock::TimePoint startedAt,
                                                 CallContext context = {});
    // Rotates the device and waits up to 2 s for the app in front to turn with it. A stop asked for
    // while it waits ends the wait with Cancelled; the device has turned.
    boost::asio::awaitable<void> setOrientation(ControlOrientation orientation, std::stop_token stop = {});
    // The interface orientation gone by and the device orientation last asked of the simulator.
    SimOrientationState& orientationState() noexcept { return orientation_; }
    const SimOrientationState& orientationState() const noexcept { return orientation_; }

private:
    boost::asio::awaitable<SimAccessibilityReply> query(SimAccessibilityQuery::Kind kind,
                                                        bool prepareAccessibility, Clock::Duration within,
                                                        CallContext context,
                                                        std::optional<std::int32_t> pid = {});
    boost::asio::awaitable<void> rereadOrientation(bool prepareAccessibility, CallContext context);
    // Rotates the simulator off the caller; throws the device's refusal.
    boost::asio::awaitable<void> rotate(ControlOrientation orientation);

    std::shared_ptr<SimFramebuffer> framebuffer_;
    ControllerGate& gate_;
    const SimDeviceTools& tools_;
    Clock& clock_;
    std::unique_ptr<SimAccessibilityProcess> worker_;
    Query answers_;
    SimOrientationState orientation_;
    std::shared_ptr<SimOrientationRefresh> refresh_;
};

} // namespace obrisk
