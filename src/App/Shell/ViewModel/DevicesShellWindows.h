#pragma once

// The shell's device windows over the app model's popped-out devices.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellDeviceWindows.h"

namespace obrisk {

struct ShellParts;
class ShellChanges;

class DevicesShellWindows final : public ShellDeviceWindows {
public:
    DevicesShellWindows(const ShellParts& parts, ShellChanges& changes) : parts_(parts), changes_(changes) { }

    Subscription observe(std::function<void()> changed) override;
    shell::PoppedOut poppedOut() const override;
    bool selectedIsPoppedOut() const override;
    std::optional<std::string> poppedOutKeyID() const override;
    bool canOpenSelectedInWindow() const override;
    void openDeviceWindow(const std::string& id) override;
    void bringBack(const std::string& id) override;
    void releaseDeviceWindow(const std::string& id) override;
    void returnToMainWindow(const std::string& id) override;
    void deviceWindowBecameKey(const std::string& id) override;
    void deviceWindowResignedKey(const std::string& id) override;
    void focus(const std::string& id) override;

private:
    const ShellParts& parts_;
    ShellChanges& changes_;
};

} // namespace obrisk
