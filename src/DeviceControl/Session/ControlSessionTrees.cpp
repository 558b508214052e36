/*
 * Reads the device's element tree, numbers each successful reading and turns selectors and targets
 * into nodes and screen points. A capture stays private to its caller until publish stores it in
 * the shared session state, and refs are looked up only there. Other selectors use a tree handed
 * in or a capture of their own, which is not published, so resolving one leaves existing refs
 * valid. A verb with several targets can call freshTree first and pass the result on, so that they
 * are all resolved in the same picture of the screen.
 */
#include "DeviceControl/Session/ControlSessionTrees.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Screen/ControlAlert.h"
#include "DeviceControl/Session/ControlInput.h"
#include "DeviceControl/Session/ControlSessionCalls.h"
#include "DeviceControl/Session/ControlSessionState.h"
#include "DeviceControl/Session/DeviceController.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace obrisk {

boost::asio::awaitable<ControlTree> ControlSessionTrees::capture(ControlMeter& meter, bool alerts,
                                                                 CallContext context) {
    calls_.refuseWhileDraining();
    auto start = clock_.now();
    // A callable rather than a single call, so that the recovery can repeat the reading; the stop
    // token is captured with it so a repeat can be cancelled too.
    ControlAccessibilityRecovery::ReadOnce<ControlNode> readTree =
        [alerts, stop = context.stopToken()](DeviceController& device) {
            return alerts ? device.alertSnapshot(stop) : device.snapshot(stop);
        };
    ControlAccessibilityRecovery::Hook noHook;
    std::optional<ControlAccessibilityRecovery::Read<ControlNode>> read;
    // The exception is held back until the device time has been metered, so a failed reading is
    // charged like a successful one.
    std::exception_ptr failure;
    try {
        read = co_await accessibility_.read(controller_, readTree, noHook, context);
    } catch (...) {
        failure = std::current_exception();
    }
    meter.addDevice(clock_.now() - start);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (read->recovered) {
        meter.addRecoveries(1);
    }
    // The number is taken only once the reading has succeeded: a failure uses none up, and of two
    // overlapping captures the one that finishes last is the newer.
    co_return ControlTree(std::move(read->value), ++generation_);
}

void ControlSessionTrees::publish(ControlTree tree) {
    // With generation 7 published, 5 and 7 are dropped and 8 replaces it, so a slow verb cannot
    // put an older tree back. The first tree needs at least generation 1.
    bool newer = state_.latest ? tree.generation() > state_.latest->generation() : tree.generation() >= 1;
    if (!newer) {
        return;
    }
    // Worked out before the tree is moved away, and stored together with it so that the warning
    // always belongs to `latest`.
    state_.screenWarning = ControlAlert::warning(tree);
    state_.latest = std::move(tree);
}

boost::asio::awaitable<ControlNode> ControlSessionTrees::resolve(ControlSelector selector,
                                                                 std::optional<ControlTree> fresh,
                                                                 bool strict, ControlMeter& meter,
                                                                 CallContext context) {
    if (selector.ref) {
        const std::string& ref = *selector.ref;
        if (!state_.latest) {
            throw ControlError::notFound("Ref " + controlEcho(ref) + " is unknown. Take a snapshot first.");
        }
        // The "e" closes the number: with generation 7 the prefix is "s7e", which accepts "s7e12"
        // and rejects both "s6e12" and "s71e3".
        if (!ref.starts_with(fmt::format("s{}e", state_.latest->generation()))) {
            throw ControlError::notFound("Ref " + controlEcho(ref) +
                                         " is from an older snapshot. Take a new snapshot.");
        }
        auto matches = state_.latest->matches(selector);
        if (matches.empty()) {
            throw ControlError::notFound("Nothing in the latest snapshot matches " + selector.summary() +
                                         ".");
        }
        co_return std::move(matches.front());
    }
    if (!fresh) {
        fresh = co_await capture(meter, false, context);
    }
    auto matches = fresh->matches(selector);
    if (matches.empty()) {
        throw ControlError::notFound("Nothing on screen matches " + selector.summary() + ".");
    }
    // When acting, several matches are refused rather than guessed between, and so is a single
    // disabled one, which the message reports as found 1. Without `strict` the first match is
    // used.
    if (strict && (matches.size() != 1 || !matches.front().enabled)) {
        throw ControlError::notFound(fmt::format("Expected one enabled match for {} when acting, found {}.",
                                                 selector.summary(), matches.size()));
    }
    co_return std::move(matches.front());
}

boost::asio::awaitable<UnitPoint> ControlSessionTrees::targetPoint(ControlTarget target,
                                                                   std::optional<ControlTree> tree,
                                                                   bool strict, ControlMeter& meter,
                                                                   CallContext context) {
    // A plain point is returned as it is, with no reading of the device.
    if (const UnitPoint* point = target.asPoint()) {
        co_return *point;
    }
    ControlSelector selector = *target.asSelector();
    ControlNode node = co_await resolve(selector, std::move(tree), strict, meter, context);
    co_return ControlInput::pointOnScreen(node, selector);
}

boost::asio::awaitable<std::optional<ControlTree>>
ControlSessionTrees::freshTree(std::vector<ControlTarget> targets, std::optional<ControlTree> given,
                               ControlMeter& meter, CallContext context) {
    if (given) {
        co_return given;
    }
    // The first selector without a ref triggers the capture and ends the loop, so three such
    // targets still cost one reading.
    for (const ControlTarget& target : targets) {
        const ControlSelector* selector = target.asSelector();
        if (selector && !selector->ref) {
            co_return co_await capture(meter, false, context);
        }
    }
    // Only points and refs, or no targets at all: no tree is needed.
    co_return std::nullopt;
}

boost::asio::awaitable<void> ControlSessionTrees::refuseAuthenticationInput(ControlMeter& meter,
                                                                            CallContext context) {
    // This reading raises the generation but is not published, and refs are checked against the
    // generation of `latest`, so they survive it.
    ControlTree tree = co_await capture(meter, true, context);
    if (ControlInput::asksForAuthentication(tree)) {
        throw ControlError::notGranted(std::string(ControlInput::authenticationRefusal));
    }
}

} // namespace obrisk
