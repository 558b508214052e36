#pragma once

// The UI-automation frameworks where the developer tools have none: the frameworks are this
// program's own, the daemon connection provider of a device is the device itself when it can turn
// on accessibility, and loading accessibility in a session asks the device to turn it on.
// Answers come on threads of their own, as the frameworks' do.
//
//   SimDeviceAutomation automation;
//   SimAccessibilityBootstrap::run(automation, developerDir, device, "27.0", 5s);

#include "Platform/Simulator/SimAutomation.h"

namespace obrisk {

class SimDeviceAutomation final : public SimAutomation {
public:
    bool loadLibrary(const std::string& path) override;
    bool hasConnectionProvider() const override { return true; }
    // The device itself when it offers to turn accessibility on; null otherwise.
    std::shared_ptr<void> connectionProvider(const std::shared_ptr<SimDevice>& device) override;
    bool hasSessionRequest() const override { return true; }
    bool sessionsCanInvalidate() const override { return true; }
    void requestSession(const std::shared_ptr<void>& provider, SessionReply reply) override;
};

} // namespace obrisk
