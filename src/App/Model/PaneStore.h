#pragma once

// The pane framework's state as the model drives it: the developer-mode switch, which device
// kind's layout is shown, and the flags that make panels eligible. The defaults stand in for the
// pane framework until it exists: one layout, every panel offered while developer tools show.

#include "Devices/Contract/DeviceKind.h"
#include "Runtime/Observable.h"

#include <functional>
#include <optional>
#include <utility>

namespace obrisk {

// The tool panels the model names.
enum class ToolPanel : std::uint8_t { agents, apps, inspector };

class PaneStore {
public:
    virtual ~PaneStore() = default;

    // Developer mode: while false only the agents and apps panels are offered, simulators and
    // emulators cannot be selected and installs are off.
    Observable<bool> showsDeveloperTools{true};
    Observable<bool> hasLiveDevice{false};
    Observable<bool> hasLiveVirtualDevice{false};
    Observable<bool> hasTunableDevice{false};
    Observable<bool> hasMobileWebPage{false};

    // Called with the panel that stops being its group's current tab.
    std::function<void(ToolPanel)> onDeactivate;

    // Switches to the layout kept for the kind (none: the unselected layout, without a live device).
    virtual void selectKind(std::optional<DeviceKind> kind) {
        selectedKind_ = kind;
        if (!kind) {
            hasLiveDevice.set(false);
        }
    }
    std::optional<DeviceKind> selectedKind() const { return selectedKind_; }

    // True when the shown layout has no entry that is known and eligible now.
    virtual bool hasNoVisibleEntries() const { return true; }
    virtual bool offers(ToolPanel panel) const {
        return showsDeveloperTools.get() || panel == ToolPanel::agents || panel == ToolPanel::apps;
    }
    virtual void open(ToolPanel panel) {
        if (offers(panel)) {
            open_ = panel;
        }
    }
    virtual void touch(ToolPanel) { }
    virtual bool isOpen(ToolPanel panel) const { return open_ == panel; }
    virtual bool needsLiveDevice(ToolPanel panel) const { return panel == ToolPanel::inspector; }
    // For each side with cards, its column width beyond the 290-point minimum (left, right).
    virtual std::pair<double, double> extra() const { return {0, 0}; }

private:
    std::optional<DeviceKind> selectedKind_;
    std::optional<ToolPanel> open_;
};

} // namespace obrisk
