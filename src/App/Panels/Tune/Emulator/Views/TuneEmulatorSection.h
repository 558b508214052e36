#pragma once

// "Emulator profile": which profile an emulator's AVD carries (Standard, Lean or Headless), the heap
// its saved host options ask for and the heap the running guest reports, and what belongs to the
// emulator as a whole: booting a stopped one as a separate Lean or Headless emulator, releasing the
// claims an earlier app process left behind (after a confirmation), and restoring the guest settings
// an earlier guest trim changed. It hosts the tuned-emulator planner (stopped), the guest trim section
// (running, no trim in force) and the snapshot section (Lean).
//
//   auto* section = new TuneEmulatorSection(tune, target, view->settingsKey(),
//       [view](auto operation) { view->setEmulatorOperation(std::move(operation)); }, parent);
//   section->setSettingsKey(view->settingsKey());   // reads everything again
//   section->setTarget(sameDeviceRefreshed);
//
// Every read runs in one task keyed by the settings key; every action goes through the fleet tool.
// Main thread only.

#include "App/Panels/Tune/Emulator/TuneEmulatorState.h"
#include "App/Panels/Tune/TuneParts.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class EmulatorHostSection;
class EmulatorSnapshotSection;
class HudConfirm;
class LabeledValueRow;
class PaneButton;
class TuneGuestTrimSection;
class TuneNote;

class TuneEmulatorSection : public QWidget {
public:
    // Told each pending emulator operation a refresh finds (none first, at the start of each one).
    using OperationSink = std::function<void(std::optional<DeviceOwnership::EmulatorOperation>)>;

    // The app's reads: the fleet tool's reservation store and fleet service, the debug bridge and
    // the app's guest trim.
    TuneEmulatorSection(TuneParts tune, DeviceTarget target, std::string settingsKey,
                        OperationSink onOperation, QWidget* parent = nullptr);
    TuneEmulatorSection(TuneParts tune, DeviceTarget target, std::string settingsKey,
                        OperationSink onOperation, TuneEmulatorState::Reads reads, QWidget* parent = nullptr);
    ~TuneEmulatorSection() override;

    // A changed key reads everything again (and reaches the guest trim section).
    void setSettingsKey(std::string settingsKey);
    const std::string& settingsKey() const { return settingsKey_; }
    // The same device as the inventory reads it now; a changed state or serial reads again.
    void setTarget(DeviceTarget target);
    const DeviceTarget& target() const { return target_; }

    const TuneEmulatorState& state() const { return state_; }
    const TuneEmulatorState::Content& content() const { return content_; }
    // The refresh now running, for tests that wait for it.
    const MainTask& reading() const { return reading_; }

    QLabel* profileLine() const { return profileLine_; }
    // The heap rows now shown, in order.
    std::vector<LabeledValueRow*> heapRows() const;
    TuneNote* errorNote() const { return error_; }
    QWidget* stoppedControls() const { return stopped_; }
    PaneButton* releaseButton() const { return release_; }
    HudConfirm* confirmation() const { return confirm_; }
    PaneButton* bootLeanButton() const { return bootLean_; }
    PaneButton* bootHeadlessButton() const { return bootHeadless_; }
    EmulatorHostSection* hostSection() const { return host_; }
    QWidget* servicesGroup() const { return services_; }
    PaneButton* restoreButton() const { return restore_; }
    TuneGuestTrimSection* guestTrimSection() const { return guestTrim_; }
    EmulatorSnapshotSection* snapshotSection() const { return snapshots_; }

protected:
    // Shown again (its pane card opened once more): everything is read again.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void restart();
    boost::asio::awaitable<void> refreshing(std::stop_token stop);
    void changed();
    void redraw();
    void placeHosted();
    std::optional<std::string> busy() const;

    TuneParts tune_;
    DeviceTarget target_;
    std::string settingsKey_;
    OperationSink onOperation_;
    TuneEmulatorState::Reads reads_;
    TuneEmulatorState state_;
    TuneEmulatorState::Content content_;
    std::optional<std::optional<DeviceOwnership::EmulatorOperation>> reported_;
    std::optional<std::string> snapshotIdentity_;
    MainTask reading_;
    std::vector<Subscription> watches_;

    QVBoxLayout* column_ = nullptr;
    QLabel* profileLine_ = nullptr;
    LabeledValueRow* requestRow_ = nullptr;
    LabeledValueRow* guestRow_ = nullptr;
    TuneNote* error_ = nullptr;
    QWidget* stopped_ = nullptr;
    QVBoxLayout* stoppedColumn_ = nullptr;
    PaneButton* release_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    PaneButton* bootLean_ = nullptr;
    PaneButton* bootHeadless_ = nullptr;
    EmulatorHostSection* host_ = nullptr;
    QWidget* services_ = nullptr;
    PaneButton* restore_ = nullptr;
    TuneGuestTrimSection* guestTrim_ = nullptr;
    EmulatorSnapshotSection* snapshots_ = nullptr;
};

} // namespace obrisk
