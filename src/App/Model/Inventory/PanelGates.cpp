#include "App/Model/Inventory/PanelGates.h"

#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/ModelPanes.h"
#include "App/Model/PairTool.h"
#include "App/Model/ShownStage.h"

#include <algorithm>

namespace obrisk {

void PanelGates::setTuneTargetID(std::optional<std::string> id) {
    tuneTargetID.set(std::move(id));
}

void PanelGates::notePerformanceChange() {
    performanceRevision.set(performanceRevision.get() + 1);
}

std::vector<DeviceTarget> PanelGates::tunableTargets() const {
    std::vector<DeviceTarget> tunable;
    for (auto& row : uses_.inventory.targets.get()) {
        if (isVirtual(row.kind)) {
            tunable.push_back(row);
        }
    }
    return tunable;
}

std::optional<DeviceTarget> PanelGates::tuneTarget() const {
    auto tunable = tunableTargets();
    for (const auto& wanted : {tuneTargetID.get(), stage_.selected()}) {
        if (!wanted) {
            continue;
        }
        for (auto& row : tunable) {
            if (row.id == *wanted) {
                return row;
            }
        }
    }
    if (tunable.empty()) {
        return std::nullopt;
    }
    return tunable.front();
}

void PanelGates::selectionChanged(const std::optional<std::string>& before) {
    ModelPanes& panes = uses_.panes;
    ShownStage& shown = stage_;
    std::optional<std::string> id = shown.selected();
    std::optional<DeviceKind> kind;
    if (id) {
        if (auto row = uses_.inventory.target(*id)) {
            kind = row->kind;
        }
    }
    panes.selectKind(kind);
    panes.setLiveDevice(shown.currentPhase().is(ConnectionPhase::Kind::live) && id.has_value());
    if (id != before) {
        tuneTargetID.set(std::nullopt);
        panes.setMobileWebPage(false);
    }
    sync();
}

void PanelGates::phaseChanged(const ConnectionPhase& next) {
    uses_.panes.setLiveDevice(next.is(ConnectionPhase::Kind::live) && stage_.selected().has_value());
    sync();
}

void PanelGates::sync() {
    ModelPanes& panes = uses_.panes;
    InventoryModel& inventory = uses_.inventory;
    ShownStage& shown = stage_;
    bool liveVirtual = false;
    if (auto id = shown.selected(); id && shown.currentPhase().is(ConnectionPhase::Kind::live)) {
        if (auto row = inventory.target(*id)) {
            liveVirtual = isVirtual(row->kind);
        }
    }
    panes.setLiveVirtualDevice(liveVirtual);
    auto rows = inventory.targets.get();
    panes.setTunableDevice(
        std::any_of(rows.begin(), rows.end(), [](const DeviceTarget& row) { return isVirtual(row.kind); }));
    syncNetworkLive();
    syncPair();
}

void PanelGates::setNetworkCapture(const std::string& id, bool running) {
    if (running) {
        capturing_.insert(id);
    } else {
        capturing_.erase(id);
    }
    syncNetworkLive();
}

void PanelGates::syncNetworkLive() {
    std::optional<std::string> id = stage_.selected();
    uses_.panes.setNetworkLive(id.has_value() && capturing_.contains(*id));
}

void PanelGates::syncPair() {
    auto rows = uses_.inventory.targets.get();
    PairTool& pair = uses_.pair;
    pair.refresh(rows);
    pair.reconcile(rows);
    if (pair.shouldAnnounceReturn(rows)) {
        stage_.setNotice(std::string(pairReturnNotice));
    }
}

} // namespace obrisk
