#pragma once

// One tuned simulator or emulator: its state with Boot or Shut down (a spinner while a fleet
// operation runs on it), the fleet's last failure, and the sections that fit its kind and state,
// stacked in a column. The sections that load slowly reload whenever `settingsKey()` changes.
//
//   auto* view = new DeviceTuneView(tune, services, target, engagement, parent);
//   view->setTarget(sameDeviceRefreshed);   // the inventory moved on; the id stays
//
// Main thread only.

#include "App/Panels/Tune/TunePanel.h"
#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/TuneServices.h"
#include "App/Panes/PaneEngagement.h"
#include "App/Shared/DeviceOwnership.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class EmulatorGuestCPUSection;
class EmulatorGuestMemorySection;
class PaneButton;
class ProgressRing;
class SimulatorCloneSection;
class StorageArchiveSection;
class TuneEmulatorSection;
class TuneMemorySection;
class TuneStorageSection;
class TuneSvcgateSection;
class TuneNote;

class DeviceTuneView : public QWidget {
public:
    DeviceTuneView(TuneParts tune, TuneServices services, DeviceTarget target, PaneEngagement engagement = {},
                   QWidget* parent = nullptr);
    ~DeviceTuneView() override;

    // The same device as the inventory reads it now.
    void setTarget(DeviceTarget target);
    const DeviceTarget& target() const { return target_; }
    // A pending emulator operation the profile section reports; Boot waits while one is.
    void setEmulatorOperation(std::optional<DeviceOwnership::EmulatorOperation> operation);
    const std::optional<DeviceOwnership::EmulatorOperation>& emulatorOperation() const {
        return emulatorOperation_;
    }

    std::optional<std::string> busy() const;
    std::string settingsKey() const;
    const TunePanel::Status& status() const { return status_; }
    const TunePanel::Sections& sections() const { return sections_; }

    QLabel* statusText() const { return statusText_; }
    PaneButton* statusButton() const { return button_; }
    ProgressRing* spinner() const { return spinner_; }
    TuneNote* fleetError() const { return fleetError_; }
    TuneMemorySection* memorySection() const { return memory_; }
    // The guest's readings, for a running emulator while no fleet operation works on it.
    EmulatorGuestMemorySection* guestMemorySection() const { return guestMemory_; }
    EmulatorGuestCPUSection* guestCPUSection() const { return guestCPU_; }
    // A simulator's launchd services.
    TuneSvcgateSection* servicesSection() const { return servicesSection_; }
    // A simulator's storage; it starts afresh when the simulator boots or shuts down.
    TuneStorageSection* storageSection() const { return storageSection_; }
    // A shut-down simulator's recovery sets on another volume, and the repair of a clone's links.
    StorageArchiveSection* archiveSection() const { return archiveSection_; }
    SimulatorCloneSection* cloneSection() const { return cloneSection_; }
    // An emulator's profile, with its host, guest trim and snapshot sections inside.
    TuneEmulatorSection* emulatorSection() const { return emulatorSection_; }
    // The sections as they stand in the column, top to bottom.
    std::vector<QWidget*> sectionOrder() const;

private:
    void refresh();
    // Puts the guest sections in or takes them out; they start over for another serial.
    void placeGuestSections();
    // Makes the storage section again when the shut-down simulator it is for changes.
    void placeStorageSection();

    TuneParts tune_;
    TuneServices services_;
    DeviceTarget target_;
    PaneEngagement engagement_;
    std::optional<DeviceOwnership::EmulatorOperation> emulatorOperation_;
    TunePanel::Status status_;
    TunePanel::Sections sections_;
    QLabel* statusText_ = nullptr;
    PaneButton* button_ = nullptr;
    ProgressRing* spinner_ = nullptr;
    TuneNote* fleetError_ = nullptr;
    QVBoxLayout* sectionColumn_ = nullptr;
    TuneMemorySection* memory_ = nullptr;
    EmulatorGuestMemorySection* guestMemory_ = nullptr;
    EmulatorGuestCPUSection* guestCPU_ = nullptr;
    std::string guestDeviceID_;
    TuneSvcgateSection* servicesSection_ = nullptr;
    TuneStorageSection* storageSection_ = nullptr;
    std::optional<std::string> storageKey_;
    TuneEmulatorSection* emulatorSection_ = nullptr;
    StorageArchiveSection* archiveSection_ = nullptr;
    SimulatorCloneSection* cloneSection_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
