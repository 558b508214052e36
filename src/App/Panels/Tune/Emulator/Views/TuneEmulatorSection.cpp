/*
 * Reads an emulator's state in a cancellable task and draws the pane from it. restart() begins a
 * refresh, which calls changed() as results arrive; that passes a new pending operation to the
 * sink and calls redraw(). redraw() derives content_ from the state, the target and the fleet's
 * busy label, applies it to the widgets from build(), and ends in placeHosted(), which adds or
 * removes the hosted sections. Button clicks either change the state and redraw, or go to the
 * fleet tool, whose busy observable brings a redraw back here.
 */
#include "App/Panels/Tune/Emulator/Views/TuneEmulatorSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Tune/Emulator/Views/EmulatorHostSection.h"
#include "App/Panels/Tune/Emulator/Views/EmulatorViewParts.h"
#include "App/Panels/Tune/Emulator/Views/LabeledValueRow.h"
#include "App/Panels/Tune/GuestTrim/Views/TuneGuestTrimSection.h"
#include "App/Panels/Tune/Snapshots/Views/EmulatorSnapshotSection.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace obrisk {

using namespace emulatorViews;

namespace tuneEmulatorDetail {

// A hosted section or confirmation may be what is running this (one of its buttons, a redraw it
// caused): it leaves at once but is deleted once the loop is back.
template <class Widget>
void removeLater(Widget*& widget) {
    // Taking the pointer by reference lets it be cleared here, so the next redraw sees no widget
    // and may create a new one while the old one still waits for deletion.
    if (widget) {
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace tuneEmulatorDetail

using namespace tuneEmulatorDetail;

// tune is passed on without a move because the reads argument uses it too, and the order in which
// arguments are evaluated is unspecified.
TuneEmulatorSection::TuneEmulatorSection(TuneParts tune, DeviceTarget target, std::string settingsKey,
                                         OperationSink onOperation, QWidget* parent)
    : TuneEmulatorSection(tune, std::move(target), std::move(settingsKey), std::move(onOperation),
                          TuneEmulatorState::Reads::standard(tune.fleet, tune.tools), parent) { }

TuneEmulatorSection::TuneEmulatorSection(TuneParts tune, DeviceTarget target, std::string settingsKey,
                                         OperationSink onOperation, TuneEmulatorState::Reads reads,
                                         QWidget* parent)
    : QWidget(parent), tune_(tune), target_(std::move(target)), settingsKey_(std::move(settingsKey)),
      onOperation_(std::move(onOperation)), reads_(std::move(reads)) {
    // The widgets must exist before the first redraw(), which dereferences them without checks.
    // That redraw shows the state as it is before anything has been read.
    build();
    watches_.push_back(tune_.fleet.busy.observe([this](const auto&) { redraw(); }));
    redraw();
    restart();
}

TuneEmulatorSection::~TuneEmulatorSection() {
    // Both the observers and the refresh task call back through this, so they are ended before the
    // members they use are destroyed.
    watches_.clear();
    reading_.cancel();
}

void TuneEmulatorSection::build() {
    column_ = column(this, 14);

    auto* profile = new QWidget(this);
    auto* rows = column(profile, 5);
    rows->addWidget(new PaneSectionTitle(qt(TuneEmulatorState::title), profile));
    profileLine_ = new QLabel(profile);
    profileLine_->setTextFormat(Qt::PlainText);
    rows->addWidget(profileLine_);
    requestRow_ = new LabeledValueRow(qt(TuneEmulatorState::requestLabel), QString(), profile);
    rows->addWidget(requestRow_);
    guestRow_ = new LabeledValueRow(qt(TuneEmulatorState::guestLabel), QString(), profile);
    rows->addWidget(guestRow_);
    rows->addWidget(new TuneNote(qt(TuneEmulatorState::profilesNote), false, profile));
    error_ = new TuneNote(QString(), true, profile);
    rows->addWidget(error_);

    stopped_ = new QWidget(profile);
    stoppedColumn_ = column(stopped_, 6);
    release_ = new PaneButton(qt(TuneEmulatorState::releaseTitle), PaneButton::Kind::secondary, stopped_);
    // The click only asks: the redraw puts up the confirmation, and its confirm callback is what
    // starts the recovery.
    QObject::connect(release_, &QPushButton::clicked, this, [this] {
        state_.askRelease();
        redraw();
    });
    stoppedColumn_->addWidget(release_, 0, Qt::AlignLeft);
    auto* boots = new QHBoxLayout();
    boots->setContentsMargins(0, 0, 0, 0);
    boots->setSpacing(6);
    bootLean_ = new PaneButton(qt(TuneEmulatorState::bootLean), PaneButton::Kind::secondary, stopped_);
    // target_ is read at the click, so a boot uses the target last given to setTarget().
    QObject::connect(bootLean_, &QPushButton::clicked, this,
                     [this] { tune_.fleet.bootEmulatorProfile(target_, EmulatorProfile::slim); });
    bootHeadless_ =
        new PaneButton(qt(TuneEmulatorState::bootHeadless), PaneButton::Kind::secondary, stopped_);
    QObject::connect(bootHeadless_, &QPushButton::clicked, this,
                     [this] { tune_.fleet.bootEmulatorProfile(target_, EmulatorProfile::headless); });
    boots->addWidget(bootLean_);
    boots->addWidget(bootHeadless_);
    boots->addStretch(1);
    stoppedColumn_->addLayout(boots);
    rows->addWidget(stopped_);
    column_->addWidget(profile);

    services_ = new QWidget(this);
    auto* services = column(services_, 5);
    services->addWidget(new PaneSectionTitle(qt(TuneEmulatorState::servicesTitle), services_));
    restore_ = new PaneButton(qt(TuneEmulatorState::restoreTitle), PaneButton::Kind::secondary, services_);
    QObject::connect(restore_, &QPushButton::clicked, this,
                     [this] { tune_.fleet.restoreSlimServices(target_); });
    services->addWidget(restore_, 0, Qt::AlignLeft);
    services->addWidget(new TuneNote(qt(TuneEmulatorState::restoreNote), false, services_));
    column_->addWidget(services_);
}

void TuneEmulatorSection::setSettingsKey(std::string settingsKey) {
    if (settingsKey == settingsKey_) {
        return;
    }
    settingsKey_ = std::move(settingsKey);
    // The hosted section keeps its own copy of the key's use, so it is told here rather than
    // rebuilt.
    if (guestTrim_) {
        guestTrim_->setSettingsKey(settingsKey_);
    }
    restart();
}

void TuneEmulatorSection::setTarget(DeviceTarget target) {
    if (target == target_) {
        return;
    }
    // The settings key tells running from not running, but not stopped from blocked: a change of
    // state or serial reads again by itself.
    const bool reread =
        target.availability.kind != target_.availability.kind || target.deviceID != target_.deviceID;
    // The comparison above has to come before this move, which overwrites the old target. If only
    // other fields differ, the last reading is kept and merely drawn again.
    target_ = std::move(target);
    if (reread) {
        restart();
    }
    redraw();
}

void TuneEmulatorSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a minimized window being
    // restored, and cause no new read.
    if (!event->spontaneous()) {
        restart();
    }
}

std::optional<std::string> TuneEmulatorSection::busy() const {
    return tune_.fleet.activity(target_.id);
}

void TuneEmulatorSection::restart() {
    // Cancelled first, so a refresh for an older key or target does not go on beside the new one.
    reading_.cancel();
    // The refresh takes the target and the busy label as they are when it starts, after this turn.
    reading_ = MainTask::start(
        tune_.main.executor(), [this](std::stop_token stop) { return refreshing(std::move(stop)); },
        "emulator profile");
}

boost::asio::awaitable<void> TuneEmulatorSection::refreshing(std::stop_token stop) {
    // The busy flag is evaluated once, as the refresh starts. Later changes of the label reach the
    // pane through the observer's redraw instead.
    co_await state_.refresh(target_, busy().has_value(), reads_, std::move(stop), [this] { changed(); });
}

void TuneEmulatorSection::changed() {
    // The outer optional is empty until the first report, the inner one when there is no
    // operation. So the first call reports even "none", and a run of none, none, A, A tells the
    // sink none and then A.
    if (!reported_ || *reported_ != state_.operation) {
        reported_ = state_.operation;
        if (onOperation_) {
            onOperation_(state_.operation);
        }
    }
    redraw();
}

std::vector<LabeledValueRow*> TuneEmulatorSection::heapRows() const {
    std::vector<LabeledValueRow*> shown;
    for (LabeledValueRow* row : {requestRow_, guestRow_}) {
        // isHidden() looks at the row's own flag, so a row counts as shown even while the whole
        // section is off screen, where isVisible() would be false.
        if (!row->isHidden()) {
            shown.push_back(row);
        }
    }
    return shown;
}

void TuneEmulatorSection::redraw() {
    content_ = state_.content(target_, busy());
    profileLine_->setText(qt(content_.profileLine));
    LabeledValueRow* rows[] = {requestRow_, guestRow_};
    // Rows are filled by position: with one heap entry the first row shows it and the second is
    // hidden.
    for (std::size_t i = 0; i < 2; ++i) {
        rows[i]->setVisible(i < content_.heapRows.size());
        if (i < content_.heapRows.size()) {
            rows[i]->setValue(qt(content_.heapRows[i].value));
        }
    }
    error_->setVisible(content_.error.has_value());
    error_->setNote(qt(content_.error.value_or("")), true);

    stopped_->setVisible(content_.stoppedControls);
    release_->setVisible(content_.release);
    release_->setEnabled(content_.actionsEnabled);
    // Created once and kept while the question is open, so redraws in between do not replace it
    // under the pointer.
    if (content_.confirmation && !confirm_) {
        confirm_ = new HudConfirm(
            qt(TuneEmulatorState::releaseMessage), qt(TuneEmulatorState::releaseAction),
            [this] {
                state_.cancelRelease();
                redraw();
            },
            [this] {
                // The operation is taken into a local before the redraw, which may remove this
                // confirmation. Removal defers the deletion, so the running callback stays alive
                // until it returns. Without an operation nothing is recovered.
                std::optional<TuneEmulatorState::Operation> confirmed = state_.confirmRelease();
                redraw();
                if (confirmed) {
                    tune_.fleet.recoverEmulatorOperation(target_, *confirmed);
                }
            },
            stopped_);
        // Index 1 is directly below the release button and above the row of boot buttons.
        stoppedColumn_->insertWidget(1, confirm_);
    } else if (!content_.confirmation) {
        removeLater(confirm_);
    }
    if (confirm_) {
        confirm_->setEnabled(content_.actionsEnabled);
    }
    bootLean_->setEnabled(content_.bootEnabled);
    bootHeadless_->setEnabled(content_.bootEnabled);

    services_->setVisible(content_.guest == TuneEmulatorState::Guest::restore);
    restore_->setEnabled(content_.actionsEnabled);
    placeHosted();
}

void TuneEmulatorSection::placeHosted() {
    // Each hosted section starts afresh whenever its condition starts to hold.
    if (content_.hostSection && !host_) {
        host_ = new EmulatorHostSection(target_, tune_.fleet, this);
        // Positions are looked up from services_ because they shift. With the profile group at 0
        // and services_ at 1, the host section goes in at 1 and moves services_ to 2; a guest trim
        // section would then go in at 3.
        column_->insertWidget(column_->indexOf(services_), host_);
    } else if (!content_.hostSection) {
        removeLater(host_);
    }
    // The Android status is dereferenced for its packages, so without one nothing is built yet and
    // a later redraw tries again.
    if (content_.guest == TuneEmulatorState::Guest::trim && !guestTrim_ && state_.androidStatus) {
        guestTrim_ =
            new TuneGuestTrimSection(tune_, target_, state_.androidStatus->packages, settingsKey_, this);
        column_->insertWidget(column_->indexOf(services_) + 1, guestTrim_);
    } else if (content_.guest != TuneEmulatorState::Guest::trim) {
        removeLater(guestTrim_);
    }
    // The snapshot section is told apart by serial and readiness: a change makes a fresh one.
    if (content_.snapshotIdentity != snapshotIdentity_) {
        // From none to A builds a section, from A to B replaces it, and from A to none only
        // removes it. An unchanged identity leaves the section and its state alone.
        snapshotIdentity_ = content_.snapshotIdentity;
        removeLater(snapshots_);
        if (snapshotIdentity_) {
            snapshots_ = new EmulatorSnapshotSection(target_, tune_.fleet, this);
            column_->addWidget(snapshots_);
        }
    }
}

} // namespace obrisk
