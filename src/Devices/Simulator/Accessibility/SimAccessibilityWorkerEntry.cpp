/*
 * Hands the worker check a factory for a host over the testbed simulator platform, configured from
 * the process's environment. The factory is passed as a lambda, so the platform and the runtime
 * are set up only when the check calls it. The host object owns the whole chain and passes each
 * query on to the inner host unchanged.
 */
#include "Devices/Simulator/Accessibility/SimAccessibilityWorkerEntry.h"

#include "Devices/Simulator/Accessibility/SimAccessibilityWorker.h"
#include "Devices/Simulator/Accessibility/SimDeviceAutomation.h"
#include "Devices/Simulator/Accessibility/SimRuntimeAccessibilityHost.h"
#include "Devices/Simulator/Accessibility/SimSnapshotAccessibility.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"

#include <memory>

namespace obrisk {

namespace {

// The runtime the worker reads devices through, and the host over it, kept for the process's life.
class SimAccessibilityTestbedHost final : public SimAccessibilityWorkerHost {
public:
    SimAccessibilityTestbedHost()
        : platform_(configuration()), runtime_(platform_),
          host_(
              runtime_,
              [](const std::shared_ptr<SimDevice>& device) {
                  return SimSnapshotAccessibility::channel(device);
              },
              std::make_shared<SimDeviceAutomation>()) { }

    SimAccessibilityDeviceView device(const std::string& udid) override { return host_.device(udid); }
    std::shared_ptr<SimAccessibilityChannel> channel(const SimAccessibilityDeviceView& device) override {
        return host_.channel(device);
    }
    void bootstrap(const SimAccessibilityDeviceView& device, Clock::Duration within) override {
        host_.bootstrap(device, within);
    }

private:
    static TestbedSimPlatform::Config configuration() {
        return TestbedSimPlatform::Config::fromEnvironment(Paths::processEnvironment());
    }

    // Members are built in the order declared: the runtime takes the platform, and the host keeps
    // a reference to the runtime, so these three must stay in this order. They are destroyed in
    // reverse.
    TestbedSimPlatform platform_;
    SimRuntime runtime_;
    SimRuntimeAccessibilityHost host_;
};

} // namespace

void runSimAccessibilityWorkerIfRequested(int argc, const char* const* argv) {
    SimAccessibilityWorker::runIfRequested(argc, argv,
                                           [] { return std::make_unique<SimAccessibilityTestbedHost>(); });
}

} // namespace obrisk
