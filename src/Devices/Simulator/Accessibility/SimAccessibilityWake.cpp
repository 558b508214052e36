#include "Devices/Simulator/Accessibility/SimAccessibilityWake.h"

#include "Devices/Simulator/Accessibility/SimAccessibility.h"

#include <memory>

namespace obrisk {

boost::asio::awaitable<SimAXHandle> SimAccessibility::frontmostWaking(Clock::Duration within,
                                                                      CallContext context) {
    auto self = shared_from_this();
    const Clock::TimePoint start = clock_.now();
    SimAccessibilityWake::Now now = [self, start] { return self->clock_.now() - start; };
    SimAccessibilityWake::Step sleep = [self, context](Clock::Duration duration) {
        return self->clock_.sleep(duration, context.stopToken());
    };
    SimAccessibilityWake::Read<SimAXHandle> read = [self](Clock::Duration budget) {
        return self->frontmost(budget, FrontmostContext::readiness);
    };
    SimAccessibilityWake::Step enable = [self](Clock::Duration budget) {
        return self->enableAppAccessibility(budget);
    };
    co_return co_await SimAccessibilityWake::frontmost<SimAXHandle>(
        within, std::move(now), std::move(sleep), std::move(read), std::move(enable), context);
}

} // namespace obrisk
