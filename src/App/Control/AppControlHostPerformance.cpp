#include "App/Control/AppControlHost.h"
#include "App/Control/AppPerformanceHost.h"

// The host hands the performance tools to its performance half.

namespace obrisk {

namespace {

[[noreturn]] void noPerformanceHost() {
    throw ControlError::unsupported("This Obrisk host doesn't provide perfprobe controls.");
}

} // namespace

boost::asio::awaitable<JSONValue>
AppControlHost::performance(ControlDevice device, ControlPerformanceAction action,
                            std::optional<ControlPerformanceProfile> profile,
                            std::optional<std::string> expect, std::vector<std::string> required,
                            bool reconcile, std::optional<ControlSimulatorSet> set, CallContext context) {
    if (!performance_) {
        noPerformanceHost();
    }
    co_return co_await performance_->performance(std::move(device), action, profile, std::move(expect),
                                                 std::move(required), reconcile, std::move(set),
                                                 std::move(context));
}

boost::asio::awaitable<JSONValue> AppControlHost::performanceFleet(CallContext context) {
    if (!performance_) {
        noPerformanceHost();
    }
    co_return co_await performance_->performanceFleet(std::move(context));
}

boost::asio::awaitable<ControlPerformanceHost::SetListing>
AppControlHost::performanceDevices(std::string path, CallContext context) {
    if (!performance_) {
        noPerformanceHost();
    }
    co_return co_await performance_->performanceDevices(std::move(path), std::move(context));
}

boost::asio::awaitable<JSONValue> AppControlHost::cloneRepair(ControlDevice source, ControlDevice clone,
                                                              ControlPerformanceAction action,
                                                              std::optional<std::string> expect,
                                                              std::optional<ControlSimulatorSet> set,
                                                              CallContext context) {
    if (!performance_) {
        noPerformanceHost();
    }
    co_return co_await performance_->cloneRepair(std::move(source), std::move(clone), action,
                                                 std::move(expect), std::move(set), std::move(context));
}

} // namespace obrisk
