#pragma once

// What makes the tool panels eligible, kept in step with the inventory and the shown device: the
// pane store's flags (a live device, a live simulator or emulator, a device to tune) and its
// layout per device kind, the device the Tune panel tunes, a count the performance panels reload
// by, and the iOS + Android pair, which follows the inventory too.
//
//   model.gates().setTuneTargetID("avd:Pixel");
//   std::optional<DeviceTarget> tuned = model.gates().tuneTarget();
//
// Part of the app model (DevicesModel); main executor only. Light header.

#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "Devices/Contract/DeviceTarget.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class InventoryModel;
class ModelPanes;
class PairTool;

class ShownStage;

class PanelGates {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        InventoryModel& inventory;
        ModelPanes& panes;
        PairTool& pair;
    };

    template <class T>
    using Field = ModelField<T, PanelGates>;

    static constexpr std::string_view pairReturnNotice =
        "iOS + Android was up when Obrisk last quit. Choose Device > Bring Back iOS + Android.";

    PanelGates(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }

    Field<std::optional<std::string>> tuneTargetID;
    Field<std::int64_t> performanceRevision{0};
    void setTuneTargetID(std::optional<std::string> id);
    void notePerformanceChange();

    std::vector<DeviceTarget> tunableTargets() const;
    // The chosen device, else the selected one, else the first tunable one.
    std::optional<DeviceTarget> tuneTarget() const;

    // The shown device's selection changed from `before`: the panes switch to its kind's layout,
    // and a new device forgets the tuned device and the mobile web page.
    void selectionChanged(const std::optional<std::string>& before);
    void phaseChanged(const ConnectionPhase& next);
    // Brings the flags that follow the inventory and the shown device in step, then the pair.
    void sync();
    // Whether the device's network capture runs (told by the network tool): the pane rail's network
    // button wears its live dot while the shown device's runs.
    void setNetworkCapture(const std::string& id, bool running);
    // Brings the iOS and Android pair in step with the inventory, and tells once per launch that a
    // pair that was up at the last quit can be brought back.
    void syncPair();

private:
    void syncNetworkLive();

    Uses uses_;
    ShownStage& stage_;
    std::set<std::string> capturing_;
};

} // namespace obrisk
