#pragma once

// The element tree of a session's device. Every reading is the next generation (the reader is
// restarted once when that may help); the newest one a verb publishes is `latest`, the tree refs
// point into; selectors and targets resolve against it, a given tree or a new reading. Confined to
// the session's strand.
//
//   ControlTree tree = co_await trees.capture(meter, false, context);
//   trees.publish(tree);                                   // refs of `tree` now resolve
//   UnitPoint at = co_await trees.targetPoint(target, tree, strict, meter, context);

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Session/ControlAccessibilityRecovery.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace obrisk {

class ControlMeter;
class ControlSessionCalls;
class DeviceController;
struct ControlSessionState;

class ControlSessionTrees {
public:
    ControlSessionTrees(std::shared_ptr<DeviceController> controller, Clock& clock,
                        const ControlSessionCalls& calls, ControlSessionState& state)
        : controller_(std::move(controller)), clock_(clock), calls_(calls), state_(state),
          accessibility_(clock) { }
    ControlSessionTrees(const ControlSessionTrees&) = delete;
    ControlSessionTrees& operator=(const ControlSessionTrees&) = delete;

    // Reads the element tree (the alert tree when `alerts`) as the next generation, restarting the
    // reader once when that may help; meters the device time and a recovery. Does not publish.
    // Refuses while draining.
    boost::asio::awaitable<ControlTree> capture(ControlMeter& meter, bool alerts, CallContext context);
    // A tree found some other way (read from the picture) as the next generation. Does not publish.
    ControlTree next(ControlNode root) { return ControlTree(std::move(root), ++generation_); }
    // Makes a captured tree `latest` unless a newer generation is already there.
    void publish(ControlTree tree);
    std::int64_t generation() const noexcept { return generation_; }

    // The one element a verb is to use: a ref against `latest` only; any other selector against
    // `fresh`, or a new capture. `strict`: exactly one enabled match.
    boost::asio::awaitable<ControlNode> resolve(ControlSelector selector, std::optional<ControlTree> fresh,
                                                bool strict, ControlMeter& meter, CallContext context);
    // The point a target names; a selector is resolved against `tree` (or a new reading when there is
    // none) and must be on screen.
    boost::asio::awaitable<UnitPoint> targetPoint(ControlTarget target, std::optional<ControlTree> tree,
                                                  bool strict, ControlMeter& meter, CallContext context);
    // One tree for several targets: the one given, else a single new reading when a selector without a
    // ref needs one (a ref resolves against the published tree; points need none).
    boost::asio::awaitable<std::optional<ControlTree>> freshTree(std::vector<ControlTarget> targets,
                                                                 std::optional<ControlTree> given,
                                                                 ControlMeter& meter, CallContext context);
    // Reads the tree with system alerts; fails notGranted when it asks for a passcode or biometrics.
    // Anything that types on an agent's behalf calls it first.
    boost::asio::awaitable<void> refuseAuthenticationInput(ControlMeter& meter, CallContext context);

private:
    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    const ControlSessionCalls& calls_;
    ControlSessionState& state_;
    ControlAccessibilityRecovery accessibility_;
    std::int64_t generation_ = 0;
};

} // namespace obrisk
