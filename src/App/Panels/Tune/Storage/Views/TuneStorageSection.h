#pragma once

// "Storage": scans a shut-down iOS simulator's data folder, shows what it allocates in all and by
// category, lets the person choose cleanup categories, reviews what a cleanup would move, and has the
// fleet tool move it into a recovery set on the same volume after an inline confirmation, or put a
// pending recovery back. The archive section of the same simulator goes in `archiveHost()`, which
// shows once the recoveries are loaded and is closed while reading or reviewing.
//
//   auto* storage = new TuneStorageSection(tune, tuneServices, stoppedTargetOrNone, parent);
//   storage->setTarget(sameSimulatorRefreshed);   // still shut down; another state is a new section
//
// The section starts afresh for another simulator or state: its host makes a new one. Main thread only.

#include "App/Panels/Tune/Storage/TuneStorage.h"
#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/TuneServices.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace obrisk {

class HudConfirm;
class PaneButton;
class TuneDisclosure;
class TuneNote;

class TuneStorageSection : public QWidget {
public:
    TuneStorageSection(TuneParts tune, const TuneServices& services, std::optional<DeviceTarget> target,
                       QWidget* parent = nullptr);
    ~TuneStorageSection() override;

    void setTarget(DeviceTarget target);

    const TuneStorage& state() const { return *state_; }
    // The running read and recovery listing.
    const MainTask& reading() const { return reading_; }
    const MainTask& listing() const { return listing_; }

    PaneButton* scanButton() const { return scan_; }
    QWidget* spinner() const { return spinner_; }
    TuneNote* shutDownNote() const { return shutDown_; }
    TuneNote* errorNote() const { return error_; }
    QWidget* reportBox() const { return report_; }
    QLabel* allocatedValue() const { return allocated_; }
    QLabel* selectedValue() const { return selectedBytes_; }
    TuneDisclosure* breakdown() const { return breakdown_; }
    // (label, value) of each breakdown row, in the report's order.
    const std::vector<std::pair<QLabel*, QLabel*>>& breakdownRows() const { return breakdownRows_; }
    TuneNote* recoveryErrorNote() const { return recoveryError_; }
    // (text, "Restore Storage") of each pending recovery.
    const std::vector<std::pair<QLabel*, PaneButton*>>& recoveryRows() const { return recoveryRows_; }
    TuneDisclosure* categoriesGroup() const { return categories_; }
    const std::vector<QCheckBox*>& toggles() const { return toggles_; }
    PaneButton* previewButton() const { return previewButton_; }
    // The open review, if any: its confirmation (none when nothing is eligible), its "Done Reviewing"
    // (none when there is a confirmation), its target rows and its skipped rows.
    QWidget* review() const { return review_; }
    HudConfirm* confirmation() const { return confirm_; }
    PaneButton* doneButton() const { return done_; }
    TuneNote* nothingNote() const { return nothing_; }
    const std::vector<std::pair<QLabel*, QLabel*>>& targetRows() const { return targetRows_; }
    const std::vector<std::pair<QLabel*, QLabel*>>& skippedRows() const { return skippedRows_; }
    QWidget* archiveHost() const { return archive_; }

private:
    void build();
    void refresh();
    void startRead();
    void startListing();
    void showBreakdown();
    void showRecoveries();
    void showReview();

    TuneParts tune_;
    std::shared_ptr<TuneStorage> state_;
    MainTask reading_;
    MainTask listing_;
    std::optional<std::string> readID_;
    std::optional<bool> listedBusy_;
    std::optional<StorageReport> shownReport_;
    std::optional<std::vector<StorageRecovery>> shownRecoveries_;
    std::optional<CleanupPreview> shownPreview_;

    PaneButton* scan_ = nullptr;
    QWidget* spinner_ = nullptr;
    TuneNote* shutDown_ = nullptr;
    TuneNote* error_ = nullptr;
    QWidget* report_ = nullptr;
    QLabel* allocated_ = nullptr;
    QLabel* selectedBytes_ = nullptr;
    TuneDisclosure* breakdown_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> breakdownRows_;
    QWidget* cleanup_ = nullptr;
    TuneNote* recoveryError_ = nullptr;
    QVBoxLayout* recoveryColumn_ = nullptr;
    std::vector<std::pair<QLabel*, PaneButton*>> recoveryRows_;
    TuneDisclosure* categories_ = nullptr;
    std::vector<QCheckBox*> toggles_;
    PaneButton* previewButton_ = nullptr;
    QVBoxLayout* reviewSlot_ = nullptr;
    QWidget* review_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    PaneButton* done_ = nullptr;
    TuneNote* nothing_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> targetRows_;
    std::vector<std::pair<QLabel*, QLabel*>> skippedRows_;
    QWidget* archive_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
