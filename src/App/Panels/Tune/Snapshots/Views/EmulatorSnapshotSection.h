#pragma once

// "Snapshots": the snapshots the app recorded for an emulator's AVD, in a block that opens on
// demand. A running emulator saves, loads and deletes them; a stopped one starts from one. Loading,
// deleting and booting wait for a confirmation; every change runs through the fleet tool, and the
// list reads again each time a fleet operation on the device ends.
//
//   auto* snapshots = new EmulatorSnapshotSection(target, model.fleet(), parent);
//
// The section is made again whenever the emulator starts or stops. Main thread only.

#include "App/Panels/Tune/Snapshots/EmulatorSnapshotState.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace obrisk {

class FleetTool;
class HudConfirm;
class PaneButton;
class PaneField;
class TuneNote;

class EmulatorSnapshotSection : public QWidget {
public:
    // The fleet's snapshot services list the snapshots.
    EmulatorSnapshotSection(DeviceTarget target, FleetTool& fleet, QWidget* parent = nullptr);
    // `listing` lists them instead.
    EmulatorSnapshotSection(DeviceTarget target, FleetTool& fleet, EmulatorSnapshotState::Listing listing,
                            QWidget* parent = nullptr);
    ~EmulatorSnapshotSection() override;

    const EmulatorSnapshotState& state() const { return state_; }
    void setExpanded(bool expanded);
    // The key the listing runs under now: open and not busy.
    bool listingKey() const;

    QToolButton* disclosure() const { return disclosure_; }
    QWidget* content() const { return content_; }
    PaneField* nameField() const { return nameField_; }
    // The save row: the name field and "Save Snapshot"; only a running emulator has it.
    QWidget* saveRow() const { return saveRow_; }
    PaneButton* saveButton() const { return saveButton_; }
    TuneNote* errorLine() const { return errorLine_; }
    TuneNote* emptyNote() const { return emptyNote_; }
    // One row per listed snapshot, in the listing's order.
    const std::vector<QWidget*>& rows() const { return rows_; }
    // The buttons of the row at `index`, in order.
    const std::vector<PaneButton*>& rowButtons(std::size_t index) const { return rowButtons_.at(index); }
    HudConfirm* confirmation() const { return confirm_; }

private:
    void build();
    void refresh();
    void rebuildRows();
    // Starts the listing again when its key moved (cancelling the one running).
    void follow();
    void save();
    bool busy() const;
    bool stopped() const { return EmulatorSnapshotState::stopped(target_); }
    void showConfirmation();
    static boost::asio::awaitable<void> list(EmulatorSnapshotSection* view, DeviceTarget target,
                                             EmulatorSnapshotState::Listing listing, std::stop_token stop);

    DeviceTarget target_;
    FleetTool& fleet_;
    EmulatorSnapshotState::Listing listing_;
    EmulatorSnapshotState state_;
    std::optional<bool> listingKey_;
    MainTask listingTask_;

    QToolButton* disclosure_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* saveRow_ = nullptr;
    PaneField* nameField_ = nullptr;
    PaneButton* saveButton_ = nullptr;
    TuneNote* errorLine_ = nullptr;
    TuneNote* emptyNote_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    std::vector<QWidget*> rows_;
    std::vector<std::vector<PaneButton*>> rowButtons_;
    // What the rows and the confirmation show now, to rebuild them only when it changes.
    std::optional<std::vector<EmulatorSnapshotState::Item>> shownItems_;
    std::optional<EmulatorSnapshotState::Confirmation> shownConfirmation_;
    HudConfirm* confirm_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
