#pragma once

// "Background services": turns groups of an iOS simulator's launchd services off, or back on, at its
// next boot while it is shut down or in this boot while it runs (iOS 27.2 only). One row per
// category of the catalogue, with a choice per service; the Lean preset; a preview to confirm before
// the fleet tool applies anything; "Restore original"; profiles exported to and imported from JSON
// files.
//
//   auto* services = new TuneSvcgateSection(tune, tuneServices, target, view->settingsKey(), parent);
//   services->setSettingsKey(view->settingsKey());   // reads the status again when the key moved
//   services->setTarget(sameSimulatorRefreshed);
//
// Main thread only.

#include "App/Panels/Tune/Services/TuneSvcgate.h"
#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/TuneServices.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class PaneButton;
class TuneDisclosure;
class TuneNote;
class TuneServiceCategoryRow;
class TuneServicePreviewView;

class TuneSvcgateSection : public QWidget {
public:
    // Profiles go through the toolkit's file dialogs.
    TuneSvcgateSection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                       std::string settingsKey, QWidget* parent = nullptr);
    // `dialogs` answers the file questions instead.
    TuneSvcgateSection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                       std::string settingsKey, std::shared_ptr<ProfileFileDialogs> dialogs,
                       QWidget* parent = nullptr);
    ~TuneSvcgateSection() override;

    // A changed key cancels the read under way and reads again.
    void setSettingsKey(std::string settingsKey);
    const std::string& settingsKey() const { return settingsKey_; }
    void setTarget(DeviceTarget target);

    const TuneSvcgate& state() const { return *state_; }
    // The running read, keyed by the settings key.
    const MainTask& refreshing() const { return refreshing_; }

    TuneNote* note() const { return note_; }
    TuneNote* errorNote() const { return error_; }
    PaneButton* leanButton() const { return lean_; }
    PaneButton* applyButton() const { return apply_; }
    PaneButton* restoreButton() const { return restore_; }
    PaneButton* importButton() const { return import_; }
    PaneButton* exportButton() const { return export_; }
    TuneNote* messageNote() const { return message_; }
    TuneNote* deferredNote() const { return deferred_; }
    TuneDisclosure* idleGroup() const { return idle_; }
    QWidget* progress() const { return progress_; }
    // The open preview, if any.
    TuneServicePreviewView* previewView() const { return previewView_; }
    const std::vector<TuneServiceCategoryRow*>& rows() const { return rows_; }

private:
    using Operation = std::function<boost::asio::awaitable<void>(TuneSvcgate&, std::stop_token)>;

    void build();
    void refresh();
    void startRefresh();
    // Runs an operation of the state as a task that keeps the state until it ends.
    MainTask run(Operation operation, std::string what);
    void showRows();
    void showIdle();
    void showPreview();

    TuneParts tune_;
    std::shared_ptr<TuneSvcgate> state_;
    std::string settingsKey_;
    MainTask refreshing_;
    std::vector<MainTask> jobs_;

    TuneNote* note_ = nullptr;
    TuneNote* error_ = nullptr;
    PaneButton* lean_ = nullptr;
    PaneButton* apply_ = nullptr;
    PaneButton* restore_ = nullptr;
    PaneButton* import_ = nullptr;
    PaneButton* export_ = nullptr;
    TuneNote* message_ = nullptr;
    TuneNote* deferred_ = nullptr;
    TuneDisclosure* idle_ = nullptr;
    std::vector<std::string> idleLabels_;
    QWidget* progress_ = nullptr;
    QVBoxLayout* previewSlot_ = nullptr;
    TuneServicePreviewView* previewView_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    std::vector<TuneServiceCategoryRow*> rows_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
