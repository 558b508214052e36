/*
 * Shows one device as a status row above a column of sections, with refresh() as the single place
 * that brings them up to date. Changes of the target, the fleet's work or error, the performance
 * revision and the pending emulator operation all lead there. The constructor builds the parts
 * that last as long as the view, choosing the simulator's or the emulator's from the first
 * target's kind. The guest and storage sections come and go instead, placed by refresh() relative
 * to the memory section.
 */
#include "App/Panels/Tune/Views/DeviceTuneView.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Panels/Tune/Archive/Views/QtStorageArchiveFolderChooser.h"
#include "App/Panels/Tune/Archive/Views/StorageArchiveSection.h"
#include "App/Panels/Tune/Clone/Views/SimulatorCloneSection.h"
#include "App/Panels/Tune/Emulator/Views/TuneEmulatorSection.h"
#include "App/Panels/Tune/Guest/Views/EmulatorGuestCPUSection.h"
#include "App/Panels/Tune/Guest/Views/EmulatorGuestMemorySection.h"
#include "App/Panels/Tune/Memory/Views/TuneMemorySection.h"
#include "App/Panels/Tune/Services/Views/TuneSvcgateSection.h"
#include "App/Panels/Tune/Storage/Views/TuneStorageSection.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

DeviceTuneView::DeviceTuneView(TuneParts tune, TuneServices services, DeviceTarget target,
                               PaneEngagement engagement, QWidget* parent)
    : QWidget(parent), tune_(tune), services_(std::move(services)), target_(std::move(target)),
      engagement_(std::move(engagement)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* statusRow = new QWidget(this);
    auto* row = new QHBoxLayout(statusRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    statusText_ = new QLabel(statusRow);
    statusText_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(statusText_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    spinner_ = new ProgressRing(14, statusRow);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    button_ = new PaneButton(QString(), PaneButton::Kind::secondary, statusRow);
    QObject::connect(button_, &QPushButton::clicked, this, [this] {
        // The click reads status_ as refresh() last left it, so one connection serves both labels;
        // with any other control it does nothing.
        if (status_.control == TunePanel::Status::Control::shutDown) {
            tune_.fleet.shutDown(target_);
        } else if (status_.control == TunePanel::Status::Control::boot) {
            tune_.fleet.boot(target_);
        }
    });
    row->addWidget(button_, 0, Qt::AlignVCenter);
    column->addWidget(statusRow);

    fleetError_ = new TuneNote(QString(), true, this);
    column->addWidget(fleetError_);

    sectionColumn_ = new QVBoxLayout();
    sectionColumn_->setContentsMargins(0, 0, 0, 0);
    sectionColumn_->setSpacing(14);
    column->addLayout(sectionColumn_);
    // busy() and settingsKey() already work here, since they read only members set in the
    // initializer list. This section stays in the column for the view's whole life, which lets the
    // others find their place by its index.
    memory_ = new TuneMemorySection(tune_, services_, target_, busy(), engagement_, this);
    sectionColumn_->addWidget(memory_);
    // The kind's own sections, below the guest's: a simulator's storage (placed below the memory,
    // with its recovery sets on another volume inside it), its clone repair, then its launchd
    // services; or an emulator's profile (which reports the emulator operation its claims are still
    // held under).
    if (target_.kind == DeviceKind::simulator) {
        cloneSection_ = new SimulatorCloneSection(tune_, target_, this);
        sectionColumn_->addWidget(cloneSection_);
        servicesSection_ = new TuneSvcgateSection(tune_, services_, target_, settingsKey(), this);
        sectionColumn_->addWidget(servicesSection_);
    } else {
        // Were the callback to run while this section is still being built, refresh() would find
        // emulatorSection_ null and pass over it.
        emulatorSection_ = new TuneEmulatorSection(
            tune_, target_, settingsKey(),
            [this](std::optional<DeviceOwnership::EmulatorOperation> operation) {
                setEmulatorOperation(std::move(operation));
            },
            this);
        sectionColumn_->addWidget(emulatorSection_);
    }

    // The lambda ignores the value it is given, so it fits observables of different types;
    // refresh() reads the current values itself.
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tune_.fleet.busy.observe(changed));
    watches_.push_back(tune_.fleet.error.observe(changed));
    watches_.push_back(tune_.gates.performanceRevision.observe(changed));
    refresh();
}

DeviceTuneView::~DeviceTuneView() {
    // Ends the subscriptions before the members that refresh() reads are destroyed.
    watches_.clear();
}

// The new target must be of the same kind as the first, because only the constructor builds the
// sections that depend on the kind.
void DeviceTuneView::setTarget(DeviceTarget target) {
    if (target == target_) {
        return;
    }
    target_ = std::move(target);
    refresh();
}

void DeviceTuneView::setEmulatorOperation(std::optional<DeviceOwnership::EmulatorOperation> operation) {
    // A repeated report stops here, so a section that reports the same operation again during
    // refresh() doesn't start another round.
    if (operation == emulatorOperation_) {
        return;
    }
    emulatorOperation_ = std::move(operation);
    refresh();
}

std::vector<QWidget*> DeviceTuneView::sectionOrder() const {
    std::vector<QWidget*> order;
    for (int i = 0; i < sectionColumn_->count(); ++i) {
        // Layout items that hold no widget give null and are left out.
        if (QWidget* section = sectionColumn_->itemAt(i)->widget()) {
            order.push_back(section);
        }
    }
    return order;
}

std::optional<std::string> DeviceTuneView::busy() const {
    return TunePanel::busy(tune_.fleet.busy.get(), target_);
}

// Joins the target, the fleet's work on it and the performance revision, the inputs whose change
// can make the slow sections load again.
std::string DeviceTuneView::settingsKey() const {
    return TunePanel::settingsKey(target_, busy(), tune_.gates.performanceRevision.get());
}

void DeviceTuneView::refresh() {
    // Read once, so that the status, the sections and the memory section all work from the same
    // answer.
    const std::optional<std::string> working = busy();
    // status_ and sections_ come before the widgets: the lines below and the button's click read
    // status_, and placeGuestSections() reads sections_.
    status_ = TunePanel::status(target_, working, emulatorOperation_.has_value());
    sections_ = TunePanel::sections(target_, working);
    using Control = TunePanel::Status::Control;
    const QString text = QString::fromStdString(status_.text);
    statusText_->setText(text);
    spinner_->setVisible(status_.control == Control::spinner);
    // The ring has no text of its own, so it borrows the status text as its accessible name while
    // it turns.
    spinner_->setAccessibleName(status_.control == Control::spinner ? text : QString());
    button_->setVisible(status_.control == Control::shutDown || status_.control == Control::boot);
    button_->setText(status_.control == Control::shutDown ? QStringLiteral("Shut down")
                                                          : QStringLiteral("Boot"));
    button_->setEnabled(status_.enabled);
    const std::optional<std::string> failure = tune_.fleet.error.get();
    fleetError_->setVisible(failure.has_value());
    fleetError_->setNote(QString::fromStdString(failure.value_or("")), true);
    memory_->setTarget(target_);
    memory_->setBusy(working);
    // The kind's sections are null for the other kind, hence the checks here and below.
    if (servicesSection_ != nullptr) {
        servicesSection_->setTarget(target_);
        servicesSection_->setSettingsKey(settingsKey());
    }
    if (cloneSection_ != nullptr) {
        cloneSection_->setTarget(target_);
    }
    if (emulatorSection_ != nullptr) {
        emulatorSection_->setTarget(target_);
        emulatorSection_->setSettingsKey(settingsKey());
    }
    placeGuestSections();
    placeStorageSection();
}

void DeviceTuneView::placeStorageSection() {
    if (target_.kind != DeviceKind::simulator) {
        return;
    }
    const bool stopped = target_.availability.kind == DeviceAvailability::Kind::stopped;
    // The key is the device's id while it is shut down and empty in every other state. Booting
    // simulator "A" changes it from "A" to empty and so rebuilds the section; moving on from
    // booting to running leaves it empty and keeps the section.
    const std::optional<std::string> key =
        stopped ? std::optional<std::string>(target_.deviceID) : std::nullopt;
    // The null check matters on the first call: storageKey_ starts empty, which equals the key of
    // a simulator that isn't shut down, and without the check no section would be made.
    if (storageSection_ != nullptr && key == storageKey_) {
        if (stopped) {
            storageSection_->setTarget(target_);
            // Set whenever the key holds an id, since the call that stored that key also built the
            // archive section.
            archiveSection_->setTarget(target_);
        }
        return;
    }
    // Like the guest sections, the old one goes once the call that brought the change returns.
    const int at = storageSection_ != nullptr ? sectionColumn_->indexOf(storageSection_)
                                              : sectionColumn_->indexOf(memory_) + 1;
    if (storageSection_ != nullptr) {
        // The index was taken before this removal, so the new section lands in the same slot. With
        // memory at 0, storage at 1 and clone repair at 2, removal moves clone repair to 1 and the
        // insertion at 1 pushes it back to 2.
        sectionColumn_->removeWidget(storageSection_);
        // deleteLater() leaves the widget alive until control is back in the event loop, so it is
        // hidden now.
        storageSection_->hide();
        storageSection_->deleteLater();
    }
    storageKey_ = key;
    // Without a target when the simulator isn't shut down; the section still takes its place in
    // the column.
    storageSection_ = new TuneStorageSection(
        tune_, services_, stopped ? std::optional<DeviceTarget>(target_) : std::nullopt, this);
    sectionColumn_->insertWidget(at, storageSection_);
    // External Recovery lives in the storage section's slot for it, so that it starts afresh with
    // that section, shows once its recoveries are loaded and waits while a scan or a cleanup review
    // is open; a simulator that is not shut down has none.
    archiveSection_ = nullptr;
    if (stopped) {
        std::shared_ptr<StorageArchiveFolderChooser> folders = services_.archiveFolders;
        // Falls back to the toolkit's dialog when the services bring no chooser.
        if (!folders) {
            folders = std::make_shared<QtStorageArchiveFolderChooser>();
        }
        QWidget* host = storageSection_->archiveHost();
        archiveSection_ =
            new StorageArchiveSection(target_, tune_.fleet, services_.simulators, folders, host);
        // The host must already have a layout, as its pointer is used unchecked.
        host->layout()->addWidget(archiveSection_);
    }
}

void DeviceTuneView::placeGuestSections() {
    // The two guest sections are made and dropped together, so testing one of them covers both.
    const bool same = guestMemory_ != nullptr && guestDeviceID_ == target_.deviceID;
    if (sections_.guest && same) {
        guestMemory_->setTarget(target_);
        guestCPU_->setTarget(target_);
        return;
    }
    // A change of the fleet's work may arrive from inside a section's own call: they go once it returns.
    for (QWidget* gone : std::initializer_list<QWidget*>{guestMemory_, guestCPU_}) {
        if (gone != nullptr) {
            gone->hide();
            gone->deleteLater();
        }
    }
    guestMemory_ = nullptr;
    guestCPU_ = nullptr;
    // Cleared along with the pointers, so that an id is held only while its sections exist.
    guestDeviceID_.clear();
    if (!sections_.guest) {
        return;
    }
    guestDeviceID_ = target_.deviceID;
    // Memory at index 0 puts guest memory at 1 and guest CPU at 2, pushing the emulator's profile
    // further down.
    const int after = sectionColumn_->indexOf(memory_) + 1;
    guestMemory_ = new EmulatorGuestMemorySection(tune_.main, services_, target_, this);
    guestCPU_ = new EmulatorGuestCPUSection(tune_.main, services_, target_, this);
    sectionColumn_->insertWidget(after, guestMemory_);
    sectionColumn_->insertWidget(after + 1, guestCPU_);
}

} // namespace obrisk
