#pragma once

// "External Recovery": a shut-down simulator's pending recovery set copied to a folder on another
// volume and checked, an archive imported back into local recovery, and the local copy of an
// archived set reclaimed, in a block that opens on demand. Import and reclaim wait for a
// confirmation; every step runs through the fleet tool, and the pending recoveries load again each
// time a fleet operation on the simulator ends.
//
//   auto* archive = new StorageArchiveSection(target, model.fleet(), services.simulators, chooser, parent);
//
// Main thread only.

#include "App/Panels/Tune/Archive/StorageArchiveFolderChooser.h"
#include "App/Panels/Tune/Archive/StorageArchiveState.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include "App/Panes/Views/DisclosedSection.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class FleetTool;
class HudConfirm;
class PaneButton;
class SectionPathText;
class SimulatorServices;
class TuneNote;

class StorageArchiveSection : public DisclosedSection {
public:
    StorageArchiveSection(DeviceTarget target, FleetTool& fleet,
                          std::shared_ptr<SimulatorServices> simulators,
                          std::shared_ptr<StorageArchiveFolderChooser> chooser, QWidget* parent = nullptr);
    ~StorageArchiveSection() override;

    // The same simulator as the inventory reads it now; its state starts afresh when it boots or
    // shuts down.
    void setTarget(DeviceTarget target);
    const StorageArchiveState& state() const { return *state_; }

    QWidget* buttonRow() const { return buttonRow_; }
    PaneButton* firstButton() const { return firstButton_; }
    PaneButton* reclaimButton() const { return reclaimButton_; }
    SectionPathText* reviewDirectory() const { return reviewDirectory_; }
    HudConfirm* confirmation() const { return confirm_; }
    SectionPathText* messageLine() const { return message_; }
    TuneNote* errorLine() const { return error_; }

private:
    void build();
    void refresh();
    void follow();
    void startOver();
    void choose(StorageArchiveState::Selection selection);
    bool busy() const;
    std::string key() const;
    void showConfirmation();

    DeviceTarget target_;
    FleetTool& fleet_;
    std::shared_ptr<SimulatorServices> simulators_;
    std::shared_ptr<StorageArchiveFolderChooser> chooser_;
    std::shared_ptr<StorageArchiveState> state_;
    MainTask loading_;
    MainTask choosing_;

    QWidget* buttonRow_ = nullptr;
    PaneButton* firstButton_ = nullptr;
    PaneButton* reclaimButton_ = nullptr;
    QWidget* review_ = nullptr;
    SectionPathText* reviewDirectory_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    std::optional<StorageArchiveState::Confirmation> shownConfirmation_;
    SectionPathText* message_ = nullptr;
    TuneNote* error_ = nullptr;
    TuneNote* loadNote_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
