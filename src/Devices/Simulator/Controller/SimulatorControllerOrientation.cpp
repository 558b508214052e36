// How a simulator's controller follows the interface orientation of the app in front: the shape of
// the screen's root element read through the accessibility worker, and rotations it asks for.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimGeometry.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Runtime/Offload.h"

#include <fmt/format.h>

#include <algorithm>

namespace obrisk {

namespace simorientation_detail {

// The simulator's device-orientation numbers.
std::uint32_t deviceCode(ControlOrientation orientation) {
    switch (orientation) {
    case ControlOrientation::portrait:
        return 1;
    case ControlOrientation::portraitUpsideDown:
        return 2;
    case ControlOrientation::landscapeLeft:
        return 3;
    case ControlOrientation::landscapeRight:
        return 4;
    }
    return 1;
}

SimSize rootSizeOf(const SimAccessibilityReply& reply) {
    if (!reply.rootFrame) {
        return {0, 0};
    }
    return {reply.rootFrame->width, reply.rootFrame->height};
}

} // namespace simorientation_detail

boost::asio::awaitable<SimAccessibilityReply>
SimulatorController::readAccessibility(SimAccessibilityQuery::Kind kind, bool prepareAccessibility,
                                       Clock::Duration within, CallContext context,
                                       std::optional<std::int32_t> pid) {
    if (readAccessibility_) {
        SimAccessibilityReply reply =
            co_await readAccessibility_(kind, pid, prepareAccessibility, within, context);
        co_return reply;
    }
    SimAccessibilityReply reply = co_await ax_->query(kind, pid, prepareAccessibility, within, context);
    co_return reply;
}

boost::asio::awaitable<void> SimulatorController::rotate(ControlOrientation orientation) {
    SimDeviceCalls device = tools_.calls();
    std::uint32_t code = simorientation_detail::deviceCode(orientation);
    std::function<bool()> send = [device, code] {
        SimPurple::send(code, device);
        return true;
    };
    co_await offload(send);
}

void SimulatorController::refreshOrientationSoon(Clock::Duration every, bool prepareAccessibility) {
    if (!refresh_) {
        return;
    }
    std::weak_ptr<SimulatorController> weak = weak_from_this();
    Clock* clock = &clock_;
    SimOrientationRefresh::Work work =
        [weak, clock, prepareAccessibility](CallContext context) -> boost::asio::awaitable<void> {
        Clock::TimePoint deadline =
            clock->now() + (prepareAccessibility ? std::chrono::seconds(40) : Clock::Duration::zero());
        for (;;) {
            std::exception_ptr failure;
            {
                std::shared_ptr<SimulatorController> self = weak.lock();
                if (!self) {
                    co_return;
                }
                try {
                    co_await self->rereadOrientation(prepareAccessibility, context);
                    co_return;
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (isCancellation(failure) || !(clock->now() < deadline)) {
                std::rethrow_exception(failure);
            }
            co_await clock->sleep(std::chrono::milliseconds(250), context.stopToken());
        }
    };
    refresh_->start(clock_.now(), every, std::move(work));
}

boost::asio::awaitable<void> SimulatorController::rereadOrientation(bool prepareAccessibility,
                                                                    CallContext context) {
    ControllerGate::Pass pass = gate_.enter("orientation refresh");
    context.throwIfCancelled();
    Clock::TimePoint startedAt = clock_.now();
    // A quick re-read is meant for a worker that already runs. One that has to start the worker gets
    // the full allowance: a start alone can outlast the half second on a busy machine, and a re-read
    // that ran out would kill the worker the next one then starts again, so none would ever answer.
    bool quick = !prepareAccessibility && (readAccessibility_ || ax_->workerPid());
    Clock::Duration within =
        quick ? Clock::Duration(std::chrono::milliseconds(500)) : SimAccessibilityProcess::longestQuery;
    SimAccessibilityReply reply = co_await readAccessibility(SimAccessibilityQuery::Kind::geometry,
                                                             prepareAccessibility, within, context);
    context.throwIfCancelled();
    co_await noteOrientation(simorientation_detail::rootSizeOf(reply), startedAt, context);
}

boost::asio::awaitable<void>
SimulatorController::noteOrientation(SimSize rootSize, Clock::TimePoint startedAt, CallContext context) {
    if (context.isCancelled()) {
        co_return;
    }
    std::optional<ControlOrientation> counted = orientation_.requestedFor(startedAt);
    if (!counted) {
        co_return;
    }
    ControlOrientation requested = *counted;
    if (rootSize.width > rootSize.height && !SimGeometry::isSideways(requested)) {
        // The app in front runs in landscape on an upright device: turn the device to match, so
        // input and pictures agree with what the app draws.
        orientation_.setRequested(ControlOrientation::landscapeLeft);
        try {
            co_await rotate(ControlOrientation::landscapeLeft);
        } catch (const std::exception&) {
            // The app already shows landscape; the orientation is noted whether or not the device turned.
        }
        orientation_.setCurrent(SimGeometry::interface(rootSize, ControlOrientation::landscapeLeft));
        co_return;
    }
    orientation_.setCurrent(SimGeometry::interface(rootSize, requested));
}

boost::asio::awaitable<void> SimulatorController::setOrientation(ControlOrientation orientation) {
    ControllerGate::Pass pass = gate_.enter("setOrientation(_:)");
    orientation_.rotating(clock_.now());
    co_await rotate(orientation);
    orientation_.rotated(orientation, clock_.now());
    Clock::TimePoint deadline = clock_.now() + std::chrono::seconds(2);
    bool sideways = SimGeometry::isSideways(orientation);
    CallContext context;
    while (clock_.now() < deadline) {
        // The two seconds are the app's to turn. A read that has to start the worker gets the full
        // allowance besides: a start alone can outlast them on a busy machine, and a read that ran
        // out would kill the worker the next call then starts again, so no turn would ever be seen.
        Clock::Duration left = deadline - clock_.now();
        const bool running = readAccessibility_ || ax_->workerPid();
        Clock::Duration within = running ? left : std::max(left, SimAccessibilityProcess::longestQuery);
        SimAccessibilityReply reply =
            co_await readAccessibility(SimAccessibilityQuery::Kind::geometry, true, within, context);
        SimSize root = simorientation_detail::rootSizeOf(reply);
        if (root.width > 0 && (root.height < root.width) == sideways) {
            orientation_.setCurrent(SimGeometry::interface(root, orientation));
            co_return;
        }
        co_await clock_.sleep(std::chrono::milliseconds(30));
    }
    throw ControlError::failed(fmt::format("The app in front stayed {}. It may not support {}.",
                                           rawValue(orientation_.current()), rawValue(orientation)));
}

} // namespace obrisk
