#pragma once

// "Create a tuned emulator": a group, closed at first, that plans a separate Lean or Headless AVD
// beside the stopped emulator the pane shows. The person names it, picks a base profile, a system
// image and the host hardware, reads the host settings the fleet service plans for it (the
// configuration keys, the template keys left out and the launch flags), and only after confirming
// hands that plan to the fleet tool, which creates the AVD. The shown emulator is never changed.
//
//   auto* host = new EmulatorHostSection(target, model.fleet(), parent);
//   host->setExpanded(true);   // reads the installed system images
//
// Its state ends with it. Main thread only.

#include "App/Panels/Tune/Emulator/EmulatorHostState.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace obrisk {

class FleetTool;
class HudConfirm;
class PaneButton;
class PaneField;
class TuneNote;
template <class Value>
class PaneOptionsOf;

class EmulatorHostSection : public QWidget {
public:
    // The fleet tool's own fleet service lists the images and plans.
    EmulatorHostSection(DeviceTarget target, FleetTool& fleet, QWidget* parent = nullptr);
    EmulatorHostSection(DeviceTarget target, FleetTool& fleet, EmulatorHostState::Services services,
                        QWidget* parent = nullptr);
    ~EmulatorHostSection() override;

    const EmulatorHostState& state() const { return state_; }
    void setExpanded(bool expanded);
    // "Preview Host Settings".
    void prepare();

    QToolButton* disclosure() const { return disclosure_; }
    QWidget* content() const { return content_; }
    QWidget* form() const { return form_; }
    PaneField* nameField() const { return name_; }
    PaneOptionsOf<EmulatorProfile>* profilePicker() const { return profile_; }
    PaneOptionsOf<std::optional<std::string>>* imagePicker() const { return image_; }
    PaneField* ramField() const { return ram_; }
    PaneField* heapField() const { return heap_; }
    PaneField* coresField() const { return cores_; }
    PaneOptionsOf<std::optional<EmulatorHostOptions::GPU>>* gpuPicker() const { return gpu_; }
    PaneOptionsOf<std::optional<EmulatorHostOptions::Snapshots>>* snapshotsPicker() const {
        return snapshots_;
    }
    // In the order of EmulatorHostState::switches.
    const std::vector<QCheckBox*>& switches() const { return switches_; }
    PaneButton* previewButton() const { return previewButton_; }
    TuneNote* errorLine() const { return error_; }
    QWidget* progress() const { return progress_; }
    QWidget* review() const { return review_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QWidget* details() const { return details_; }
    // The review's rows as (label, value), from "System image" to "Omit template keys".
    std::vector<std::pair<QString, QString>> reviewRows() const;
    QLabel* launchFlags() const { return flags_; }
    HudConfirm* confirmation() const { return confirm_; }

private:
    void build();
    QWidget* buildForm();
    QWidget* buildReview();
    void showReview();
    void redraw();
    bool busy() const;

    DeviceTarget target_;
    FleetTool& fleet_;
    EmulatorHostState::Services services_;
    EmulatorHostState state_;
    std::optional<EmulatorHostPreview> shownPreview_;
    MainTask images_;
    MainTask preparing_;
    std::vector<Subscription> watches_;

    QToolButton* disclosure_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* form_ = nullptr;
    PaneField* name_ = nullptr;
    PaneOptionsOf<EmulatorProfile>* profile_ = nullptr;
    PaneOptionsOf<std::optional<std::string>>* image_ = nullptr;
    PaneField* ram_ = nullptr;
    PaneField* heap_ = nullptr;
    PaneField* cores_ = nullptr;
    PaneOptionsOf<std::optional<EmulatorHostOptions::GPU>>* gpu_ = nullptr;
    PaneOptionsOf<std::optional<EmulatorHostOptions::Snapshots>>* snapshots_ = nullptr;
    std::vector<QCheckBox*> switches_;
    PaneButton* previewButton_ = nullptr;
    TuneNote* error_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* review_ = nullptr;
    QVBoxLayout* reviewColumn_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    QToolButton* detailsToggle_ = nullptr;
    QWidget* details_ = nullptr;
    QVBoxLayout* detailRows_ = nullptr;
    QLabel* flags_ = nullptr;
    HudConfirm* confirm_ = nullptr;
};

} // namespace obrisk
