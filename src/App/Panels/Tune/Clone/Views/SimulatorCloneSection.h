#pragma once

// "Clone Repair": for a shut-down iOS 27.2 simulator made by cloning another, the person chooses the
// source, previews the links and generated registries that still refer to it, repairs the clone
// (keeping every original in recovery), and afterwards restores the originals or keeps the repair.
// Previews run through the fleet tool, which claims both simulators; changes run as its tracked
// operations, and the section shows their outcome in one line.
//
//   auto* clone = new SimulatorCloneSection(tune, target, parent);
//   clone->setTarget(sameSimulatorRefreshed);
//
// Main thread only.

#include "App/Panels/Tune/Clone/SimulatorCloneState.h"
#include "App/Panels/Tune/TuneParts.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include "App/Panes/Views/DisclosedSection.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace obrisk {

class HudConfirm;
class PaneButton;
class ProgressRing;
class TuneNote;

class SimulatorCloneSection : public DisclosedSection {
public:
    SimulatorCloneSection(TuneParts tune, DeviceTarget clone, QWidget* parent = nullptr);
    // `fleet` reaches a scripted fleet instead.
    SimulatorCloneSection(TuneParts tune, DeviceTarget clone, SimulatorCloneState::Fleet fleet,
                          QWidget* parent = nullptr);
    ~SimulatorCloneSection() override;

    void setTarget(DeviceTarget clone);
    const SimulatorCloneState& state() const { return *state_; }

    QLabel* conditionText() const { return condition_; }
    QLabel* noSourcesText() const { return noSources_; }
    QComboBox* picker() const { return picker_; }
    PaneButton* previewButton() const { return previewButton_; }
    ProgressRing* spinner() const { return spinner_; }
    // The review block, rebuilt for every preview and confirmation.
    QWidget* review() const { return review_; }
    HudConfirm* confirmation() const { return confirm_; }
    PaneButton* restoreButton() const { return restoreButton_; }
    PaneButton* keepButton() const { return keepButton_; }
    QLabel* messageLine() const { return message_; }
    TuneNote* errorLine() const { return error_; }

private:
    void build();
    void follow();
    void refresh();
    void rebuildPicker();
    void rebuildReview();
    void preview();

    TuneParts tune_;
    DeviceTarget clone_;
    std::shared_ptr<SimulatorCloneState> state_;
    MainTask reading_;
    bool fillingPicker_ = false;

    QLabel* condition_ = nullptr;
    QWidget* controls_ = nullptr;
    QLabel* noSources_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* previewRow_ = nullptr;
    PaneButton* previewButton_ = nullptr;
    ProgressRing* spinner_ = nullptr;
    QVBoxLayout* reviewSlot_ = nullptr;
    QWidget* review_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    PaneButton* restoreButton_ = nullptr;
    PaneButton* keepButton_ = nullptr;
    QLabel* message_ = nullptr;
    TuneNote* error_ = nullptr;
    // What the picker and the review show now, to rebuild them only when it changes.
    std::vector<std::string> shownSources_;
    std::optional<SimulatorCloneState::Preview> shownPreview_;
    std::optional<ControlPerformanceAction> shownConfirmation_;
    bool shownSource_ = false;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
