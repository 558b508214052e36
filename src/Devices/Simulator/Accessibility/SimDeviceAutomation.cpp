/*
 * Answers the automation interface by going straight to the device. connectionProvider() returns
 * the device as an untyped pointer, requestSession() casts it back and replies with a session
 * around it, and loading accessibility in that session makes the device call. Both replies are
 * sent from detached work, not from within the call that asked.
 */
#include "Devices/Simulator/Accessibility/SimDeviceAutomation.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Offload.h"

#include <thread>

namespace obrisk {

namespace {

class SimDeviceAutomationSession final : public SimAutomationSession {
public:
    explicit SimDeviceAutomationSession(std::shared_ptr<SimDevice> device) : device_(std::move(device)) { }

    bool canInvalidate() const override { return true; }
    void invalidate() override { }
    bool canEnableAndLoad() const override { return true; }
    bool enableAutomationMode(std::exception_ptr&) override { return true; }
    void loadAccessibility(double, std::function<void(bool, std::exception_ptr)> reply) override {
        // The task captures the device pointer rather than the session, so it stays valid if the
        // session is released before the answer comes.
        offloadDetached(
            [device = device_, reply = std::move(reply)] {
                SimCallResult answer = device->enableAccessibility();
                if (answer.error) {
                    reply(false, std::make_exception_ptr(ControlError::unavailable(*answer.error)));
                } else {
                    reply(true, nullptr);
                }
            },
            "sim.automation");
    }

private:
    std::shared_ptr<SimDevice> device_;
};

} // namespace

bool SimDeviceAutomation::loadLibrary(const std::string&) {
    return true; // built into this program
}

std::shared_ptr<void> SimDeviceAutomation::connectionProvider(const std::shared_ptr<SimDevice>& device) {
    if (!device || !device->offers(SimDeviceMethod::enableAccessibility)) {
        return nullptr;
    }
    return device;
}

void SimDeviceAutomation::requestSession(const std::shared_ptr<void>& provider, SessionReply reply) {
    // The cast is unchecked: the provider must be a non-null one from connectionProvider(), as a
    // void pointer carries no type to test.
    auto device = std::static_pointer_cast<SimDevice>(provider);
    offloadDetached(
        [device, reply = std::move(reply)] {
            reply(std::make_shared<SimDeviceAutomationSession>(device), nullptr);
        },
        "sim.automation");
}

} // namespace obrisk
