#pragma once

// The shell's live panel over the app model's sessions and live status: the shown session's link,
// start and reconnecting state, the diagnosis, the readings that follow the shown device while the
// panel is open, and the device information dialog.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellLivePanel.h"
#include "Runtime/Observable.h"

#include <memory>

namespace obrisk {

struct ShellParts;
class LiveReadings;
class ShellChanges;

class DevicesShellLivePanel final : public ShellLivePanel {
public:
    DevicesShellLivePanel(const ShellParts& parts, ShellChanges& changes);
    ~DevicesShellLivePanel() override;

    Subscription observe(std::function<void()> changed) override;
    std::optional<std::string> liveLinkName(const std::string& id) const override;
    std::optional<std::chrono::system_clock::time_point> liveSince(const std::string& id) const override;
    Clock& clock() const override;
    bool liveIsReconnecting(const std::string& id) const override;
    std::string liveDiagnostics() override;
    void showDeviceInfo() override;
    LiveStatus* liveStatusModel() override;
    void followLiveReadings(bool open) override;
    bool liveStatusShown() const override;
    void setLiveStatusShown(bool shown) override;
    bool streamIsSlow() const override;

    // Set while the device information dialog shows; closing the dialog clears it.
    Observable<bool>& deviceInfoShown() noexcept { return deviceInfoShown_; }

private:
    const ShellParts& parts_;
    ShellChanges& changes_;
    Observable<bool> deviceInfoShown_{false};
    std::unique_ptr<LiveReadings> readings_; // while the live panel has been opened
};

} // namespace obrisk
