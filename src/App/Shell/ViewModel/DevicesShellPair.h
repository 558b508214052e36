#pragma once

// The shell's iOS + Android pair over the app model's pair tool and the app's pair operations;
// the pair is not offered without the operations.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellPair.h"

#include <vector>

namespace obrisk {

struct ShellParts;
class PairControl;
class ShellChanges;

class DevicesShellPair final : public ShellPair {
public:
    DevicesShellPair(const ShellParts& parts, ShellChanges& changes) : parts_(parts), changes_(changes) { }
    ~DevicesShellPair() override;
    DevicesShellPair(const DevicesShellPair&) = delete;
    DevicesShellPair& operator=(const DevicesShellPair&) = delete;

    // The model's pair operations (none: the pair is not offered).
    void setPairs(PairControl* pairs);

    Subscription observe(std::function<void()> changed) override;
    shell::PairState state() const override;
    void startPair() override;
    void stopPair() override;
    bool canSwitchPairDevice() const override;
    void switchPairDevice() override;
    std::vector<shell::PairFollow> pairFollowButtons() const override;
    void followPairDevice(const std::string& id) override;

private:
    const ShellParts& parts_;
    ShellChanges& changes_;
    PairControl* pairs_ = nullptr;
    std::vector<Subscription> pairWatches_;
};

} // namespace obrisk
