// The interface of the app in front as the accessibility worker reads it: the element tree, the app
// in front and a system alert, and the interface orientation followed from the shape of the screen's
// root element, with the rotations the controller asks for.

#include "Devices/Simulator/Controller/SimInterfaceReader.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/ControlPlatformState.h"
#include "Devices/Simulator/Accessibility/SimAX.h"
#include "Devices/Simulator/Controller/ControllerGate.h"
#include "Devices/Simulator/Controller/SimControlRules.h"
#include "Devices/Simulator/Controller/SimDeviceTools.h"
#include "Devices/Simulator/Controller/SimGeometry.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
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

SimInterfaceReader::SimInterfaceReader(Options options, ControllerGate& gate, const SimDeviceTools& tools,
                                       Clock& clock)
    : framebuffer_(std::move(options.framebuffer)), gate_(gate), tools_(tools), clock_(clock),
      // The worker's allowances are real process time (a worker starting on a busy machine), kept on
      // the live clock whatever clock the reader's own pauses follow.
      worker_(std::make_unique<SimAccessibilityProcess>(options.udid, std::move(options.worker))),
      answers_(std::move(options.answers)) {
    if (options.executor) {
        refresh_ = SimOrientationRefresh::make(options.executor);
    }
}

// --- The element tree ------------------------------------------------------------------------------

SimSize SimInterfaceReader::interfaceSize() const {
    std::shared_ptr<SimSurface> surface = framebuffer_->currentSurface();
    if (!surface) {
        return {0, 0};
    }
    double scale = tools_.screenScale();
    return SimControlRules::interfaceSize(surface->width(), surface->height(), scale, orientation_.current());
}

boost::asio::awaitable<ControlNode> SimInterfaceReader::treeNow(std::stop_token stop) {
    Clock::TimePoint startedAt = clock_.now();
    CallContext context(std::move(stop));
    SimAccessibilityReply reply = co_await query(SimAccessibilityQuery::Kind::tree, true,
                                                 SimAccessibilityProcess::longestQuery, context);
    SimSize rootSize{0, 0};
    if (reply.rootFrame) {
        rootSize = {reply.rootFrame->width, reply.rootFrame->height};
    }
    co_await noteOrientation(rootSize, startedAt, context);
    SimSize size = interfaceSize();
    if (!reply.readings.empty() && size.width > 0 && size.height > 0) {
        if (std::optional<ControlNode> root =
                SimAX::tree(std::move(reply.readings), size.width, size.height)) {
            co_return std::move(*root);
        }
    }
    throw ControlError::unavailable("The simulator has no UI to read yet.");
}

boost::asio::awaitable<ControlNode> SimInterfaceReader::snapshot(std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("snapshot()");
    ControlNode root = co_await treeNow(std::move(stop));
    co_return root;
}

boost::asio::awaitable<ControlNode> SimInterfaceReader::alertSnapshot(std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("alertSnapshot()");
    ControlNode app = co_await treeNow(stop);
    if (SimControlRules::containsAlert(app)) {
        co_return app;
    }
    CallContext context(stop);
    std::string problem;
    try {
        context.throwIfCancelled();
        std::vector<std::string> list{"launchctl", "list"};
        std::string services = co_await tools_.guest(std::move(list), std::chrono::seconds(5), stop);
        std::optional<std::int32_t> springBoard = ControlPlatformState::springBoardPID(services);
        if (!springBoard) {
            throw ControlError::failed("The simulator did not expose a running SpringBoard service.");
        }
        SimAccessibilityReply reply = co_await query(SimAccessibilityQuery::Kind::application, true,
                                                     std::chrono::seconds(8), context, *springBoard);
        context.throwIfCancelled();
        SimSize size = interfaceSize();
        std::optional<ControlNode> system;
        if (!reply.readings.empty() && size.width > 0 && size.height > 0) {
            system = SimAX::tree(std::move(reply.readings), size.width, size.height);
        }
        if (!system) {
            throw ControlError::failed("The simulator returned no readable SpringBoard tree.");
        }
        co_return SimControlRules::containsAlert(*system) ? std::move(*system) : std::move(app);
    } catch (const Cancelled&) {
        throw;
    } catch (const ControlError& error) {
        problem = error.reason();
    } catch (const std::exception& error) {
        problem = error.what();
    }
    // A call given up while SpringBoard was read ends as given up, not as an inspection problem.
    context.throwIfCancelled();
    throw ControlError::unsupported("System alert inspection is unavailable: " + problem);
}

boost::asio::awaitable<std::optional<std::string>> SimInterfaceReader::foregroundApp(std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("foregroundApp()");
    CallContext context(std::move(stop));
    SimAccessibilityReply reply = co_await query(SimAccessibilityQuery::Kind::foreground, true,
                                                 SimAccessibilityProcess::longestQuery, context);
    co_return reply.bundle;
}

boost::asio::awaitable<void> SimInterfaceReader::restartReader() {
    ControllerGate::Pass pass = gate_.enter("restartAccessibilityReader()");
    co_await worker_->restart();
}

boost::asio::awaitable<void> SimInterfaceReader::withAppChange(AppChange change, CallContext context) {
    co_await worker_->withAppChange(change, std::move(context));
}

boost::asio::awaitable<bool> SimInterfaceReader::closeWorker() {
    bool stopped = co_await worker_->close();
    co_return stopped;
}

// --- Queries, rotations and the orientation -------------------------------------------------------

boost::asio::awaitable<SimAccessibilityReply>
SimInterfaceReader::query(SimAccessibilityQuery::Kind kind, bool prepareAccessibility, Clock::Duration within,
                          CallContext context, std::optional<std::int32_t> pid) {
    if (answers_) {
        SimAccessibilityReply reply = co_await answers_(kind, pid, prepareAccessibility, within, context);
        co_return reply;
    }
    SimAccessibilityReply reply = co_await worker_->query(kind, pid, prepareAccessibility, within, context);
    co_return reply;
}

boost::asio::awaitable<void> SimInterfaceReader::rotate(ControlOrientation orientation) {
    SimDeviceCalls device = tools_.calls();
    std::uint32_t code = simorientation_detail::deviceCode(orientation);
    std::function<bool()> send = [device, code] {
        SimPurple::send(code, device);
        return true;
    };
    co_await offload(send);
}

void SimInterfaceReader::refreshOrientationSoon(Clock::Duration every, bool prepareAccessibility,
                                                std::weak_ptr<const void> owner) {
    if (!refresh_) {
        return;
    }
    SimInterfaceReader* reader = this;
    Clock* clock = &clock_;
    SimOrientationRefresh::Work work = [owner = std::move(owner), reader, clock, prepareAccessibility](
                                           CallContext context) -> boost::asio::awaitable<void> {
        Clock::TimePoint deadline =
            clock->now() + (prepareAccessibility ? std::chrono::seconds(40) : Clock::Duration::zero());
        for (;;) {
            std::exception_ptr failure;
            {
                // The owner keeps the reader and everything it refers to while a read runs.
                std::shared_ptr<const void> kept = owner.lock();
                if (!kept) {
                    co_return;
                }
                try {
                    co_await reader->rereadOrientation(prepareAccessibility, context);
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

std::shared_ptr<SimOrientationRefresh::Task> SimInterfaceReader::closeRefresh() {
    return refresh_ ? refresh_->close() : nullptr;
}

boost::asio::awaitable<void> SimInterfaceReader::rereadOrientation(bool prepareAccessibility,
                                                                   CallContext context) {
    ControllerGate::Pass pass = gate_.enter("orientation refresh");
    context.throwIfCancelled();
    Clock::TimePoint startedAt = clock_.now();
    // A quick re-read is meant for a worker that already runs. One that has to start the worker gets
    // the full allowance: a start alone can outlast the half second on a busy machine, and a re-read
    // that ran out would kill the worker the next one then starts again, so none would ever answer.
    bool quick = !prepareAccessibility && (answers_ || worker_->workerPid());
    Clock::Duration within =
        quick ? Clock::Duration(std::chrono::milliseconds(500)) : SimAccessibilityProcess::longestQuery;
    SimAccessibilityReply reply =
        co_await query(SimAccessibilityQuery::Kind::geometry, prepareAccessibility, within, context);
    context.throwIfCancelled();
    co_await noteOrientation(simorientation_detail::rootSizeOf(reply), startedAt, context);
}

boost::asio::awaitable<void> SimInterfaceReader::noteOrientation(SimSize rootSize, Clock::TimePoint startedAt,
                                                                 CallContext context) {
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

boost::asio::awaitable<void> SimInterfaceReader::setOrientation(ControlOrientation orientation,
                                                                std::stop_token stop) {
    ControllerGate::Pass pass = gate_.enter("setOrientation(_:)");
    throwIfCancelled(stop);
    orientation_.rotating(clock_.now());
    co_await rotate(orientation);
    orientation_.rotated(orientation, clock_.now());
    Clock::TimePoint deadline = clock_.now() + std::chrono::seconds(2);
    bool sideways = SimGeometry::isSideways(orientation);
    CallContext context(stop);
    while (clock_.now() < deadline) {
        // The two seconds are the app's to turn. A read that has to start the worker gets the full
        // allowance besides: a start alone can outlast them on a busy machine, and a read that ran
        // out would kill the worker the next call then starts again, so no turn would ever be seen.
        Clock::Duration left = deadline - clock_.now();
        const bool running = answers_ || worker_->workerPid();
        Clock::Duration within = running ? left : std::max(left, SimAccessibilityProcess::longestQuery);
        SimAccessibilityReply reply =
            co_await query(SimAccessibilityQuery::Kind::geometry, true, within, context);
        SimSize root = simorientation_detail::rootSizeOf(reply);
        if (root.width > 0 && (root.height < root.width) == sideways) {
            orientation_.setCurrent(SimGeometry::interface(root, orientation));
            co_return;
        }
        co_await clock_.sleep(std::chrono::milliseconds(30), stop);
    }
    throw ControlError::failed(fmt::format("The app in front stayed {}. It may not support {}.",
                                           rawValue(orientation_.current()), rawValue(orientation)));
}

} // namespace obrisk
