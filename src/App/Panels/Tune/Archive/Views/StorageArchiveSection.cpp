/*
 * Shows a StorageArchiveState in widgets and runs the waiting work for it. Clicks go through
 * choose(), which opens the state and runs the folder chooser as a main-thread task; fleet
 * activity and new targets go through follow(), which starts a load when key() has moved. Both
 * tasks share the state and check their stop token after the wait, so a cancelled one writes
 * nothing. refresh() copies the state into the widgets after a click, a fleet change or the
 * state's own changed callback. Another simulator or availability gets a new state from
 * startOver().
 */
#include "App/Panels/Tune/Archive/Views/StorageArchiveSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/SectionCaption.h"
#include "App/Panes/Views/SectionPathText.h"
#include "App/Services/SimulatorServices.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrisk {

namespace storagearchivesection_detail {

QString qText(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads the pending recoveries into the state under load `id`; a cancelled read writes nothing.
boost::asio::awaitable<void> load(std::shared_ptr<StorageArchiveState> state,
                                  std::shared_ptr<SimulatorServices> simulators, std::string udid,
                                  std::uint64_t id, std::stop_token stop) {
    std::optional<std::string> failure;
    std::vector<StorageRecovery> list;
    try {
        list = co_await simulators->storageRecoveries(udid, std::nullopt);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Checked after the wait and before either outcome is written, so an exception caused by the
    // cancellation is not shown as a failed load either.
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        state->loadFailed(id, std::move(*failure));
    } else {
        state->loaded(id, std::move(list));
    }
}

// Shows the chooser and hands its outcome to the state.
boost::asio::awaitable<void> choose(std::shared_ptr<StorageArchiveState> state,
                                    std::shared_ptr<StorageArchiveFolderChooser> chooser,
                                    std::stop_token stop) {
    StorageArchiveState::Choice choice;
    try {
        choice.folder = co_await chooser->chooseFolder();
    } catch (const std::exception& failure) {
        choice.failure = failure.what();
    }
    if (stop.stop_requested()) {
        co_return;
    }
    state->picked(std::move(choice));
    // picked() does not notify, so a dismissed or failed chooser is drawn from here; without it
    // the buttons would stay disabled. The callback is empty once the section has let go of this
    // state.
    if (state->changed) {
        state->changed();
    }
}

} // namespace storagearchivesection_detail

using storagearchivesection_detail::qText;

StorageArchiveSection::StorageArchiveSection(DeviceTarget target, FleetTool& fleet,
                                             std::shared_ptr<SimulatorServices> simulators,
                                             std::shared_ptr<StorageArchiveFolderChooser> chooser,
                                             QWidget* parent)
    : DisclosedSection(qText(StorageArchiveState::title), parent), target_(std::move(target)), fleet_(fleet),
      simulators_(std::move(simulators)), chooser_(std::move(chooser)) {
    // The widgets must exist before startOver(), which ends in refresh(), and the state must exist
    // before the watch, whose callback follows and redraws it.
    build();
    startOver();
    watches_.push_back(fleet_.busy.observe([this](const auto&) {
        follow();
        refresh();
    }));
}

StorageArchiveSection::~StorageArchiveSection() {
    watches_.clear();
    loading_.cancel();
    choosing_.cancel();
    // The tasks share the state, so it can outlast the section. The callback captures this section
    // and must not be called after it is gone.
    state_->changed = nullptr;
}

void StorageArchiveSection::build() {
    QWidget* content = body();
    QVBoxLayout* column = bodyColumn();
    column->addWidget(new SectionCaption(qText(StorageArchiveState::explanation), content));

    buttonRow_ = new QWidget(content);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    firstButton_ =
        new PaneButton(qText(StorageArchiveState::importTitle), PaneButton::Kind::secondary, buttonRow_);
    QObject::connect(firstButton_, &QPushButton::clicked, this, [this] {
        // The action is asked for at the click, because the same button archives while a recovery
        // is pending and imports otherwise.
        if (auto buttons = state_->buttons()) {
            choose(buttons->first);
        }
    });
    row->addWidget(firstButton_);
    reclaimButton_ =
        new PaneButton(qText(StorageArchiveState::reclaimTitle), PaneButton::Kind::secondary, buttonRow_);
    QObject::connect(reclaimButton_, &QPushButton::clicked, this,
                     [this] { choose(StorageArchiveState::Selection::reclaim); });
    row->addWidget(reclaimButton_);
    row->addStretch(1);
    column->addWidget(buttonRow_);

    review_ = new QWidget(content);
    auto* review = new QVBoxLayout(review_);
    review->setContentsMargins(0, 0, 0, 0);
    review->setSpacing(6);
    reviewDirectory_ = new SectionPathText(review_);
    reviewDirectory_->setFont(SectionCaption::monospaced(11));
    review->addWidget(reviewDirectory_);
    review_->setVisible(false); // until a review is there
    column->addWidget(review_);

    message_ = new SectionPathText(content);
    column->addWidget(message_);
    error_ = new TuneNote(QString(), true, content);
    column->addWidget(error_);
    loadNote_ = new TuneNote(QString(), false, content);
    column->addWidget(loadNote_);
}

bool StorageArchiveSection::busy() const {
    return fleet_.activity(target_.id).has_value();
}

std::string StorageArchiveSection::key() const {
    // The activity text is part of the key, so it moves when a fleet operation starts and again
    // when it ends. An idle simulator's key ends in "|" with nothing after it.
    return target_.id + "|" + std::to_string(static_cast<int>(target_.availability.kind)) + "|" +
           fleet_.activity(target_.id).value_or("");
}

void StorageArchiveSection::setTarget(DeviceTarget target) {
    // Compared before target_ is overwritten. A change in other fields, such as the name, keeps an
    // open review and the last message.
    const bool startsOver = target.id != target_.id || target.availability.kind != target_.availability.kind;
    target_ = std::move(target);
    if (startsOver) {
        startOver();
        return;
    }
    follow();
    refresh();
}

void StorageArchiveSection::startOver() {
    // The old chooser and load belong to the old state; stopping them and clearing its callback
    // keeps a late answer from redrawing the section for the wrong simulator.
    loading_.cancel();
    choosing_.cancel();
    if (state_) {
        state_->changed = nullptr;
    }
    FleetTool* fleet = &fleet_;
    // Steps run for the target as captured here, not for target_ as it reads at the click. The
    // fleet is held by plain pointer and must outlive the state.
    state_ = std::make_shared<StorageArchiveState>(
        [fleet, target = target_](StorageArchiveOperation operation, std::filesystem::path folder,
                                  std::optional<std::string> stage, std::optional<std::string> confirm,
                                  std::function<void(const std::string&)> completed) {
            fleet->useSimulatorStorageArchive(target, operation, std::move(folder), std::move(stage),
                                              std::move(confirm), std::move(completed));
        });
    state_->changed = [this] { refresh(); };
    // A new state has no key yet, so this gets past the key check and loads if the simulator
    // allows it.
    follow();
    refresh();
}

void StorageArchiveSection::follow() {
    if (!state_->follow(key())) {
        return;
    }
    // Cancelled before the checks below, since a moved key makes the running load stale even when
    // no new one takes its place.
    loading_.cancel();
    loading_ = {};
    // Recoveries read only from a shut-down simulator no fleet operation works on; the key moves
    // again when the operation ends, and that answer counts.
    if (busy() || target_.availability.kind != DeviceAvailability::Kind::stopped || !simulators_) {
        return;
    }
    // The task takes the id as it is now, so its answer can be told apart from that of a later
    // load. It also shares the state and the services, and so does not reach back into this
    // section.
    loading_ = MainTask::start(
        fleet_.mainExecutor().executor(),
        [state = state_, simulators = simulators_, udid = target_.deviceID,
         id = state_->loadID()](std::stop_token stop) {
            return storagearchivesection_detail::load(state, simulators, udid, id, stop);
        },
        "storage recoveries");
}

void StorageArchiveSection::choose(StorageArchiveState::Selection selection) {
    state_->open(selection);
    // Drawn before the chooser starts, so the buttons are already disabled while it is open.
    refresh();
    // open() starts no choice when asked to archive with no recovery pending, and no dialog is
    // shown then.
    if (!state_->choosing || !chooser_) {
        return;
    }
    choosing_ = MainTask::start(
        fleet_.mainExecutor().executor(),
        [state = state_, chooser = chooser_](std::stop_token stop) {
            return storagearchivesection_detail::choose(state, chooser, stop);
        },
        "storage archive folder");
}

void StorageArchiveSection::showConfirmation() {
    if (confirm_) {
        // Deleted later: Cancel and the confirm button end the review from inside their own click.
        confirm_->hide();
        confirm_->deleteLater();
        confirm_ = nullptr;
    }
    // Remembers what is on screen; refresh() compares against it to decide whether this method has
    // to run again.
    shownConfirmation_ = state_->confirmation();
    review_->setVisible(shownConfirmation_.has_value());
    if (!shownConfirmation_) {
        return;
    }
    reviewDirectory_->setText(QString::fromStdString(shownConfirmation_->directory));
    // Both callbacks end the review and then refresh. The state then has no confirmation while one
    // is still shown, so refresh() comes back here and takes this widget away.
    confirm_ = new HudConfirm(
        QString::fromStdString(shownConfirmation_->message),
        QString::fromStdString(shownConfirmation_->action),
        [this] {
            state_->cancelReview();
            refresh();
        },
        [this] {
            state_->confirmReview();
            refresh();
        },
        review_);
    review_->layout()->addWidget(confirm_);
}

void StorageArchiveSection::refresh() {
    const bool stopped = target_.availability.kind == DeviceAvailability::Kind::stopped;
    setVisible(target_.kind == DeviceKind::simulator && stopped);
    // Disabled during any fleet operation on this simulator, so no second step can be clicked
    // while one runs.
    body()->setEnabled(!busy());
    // Rebuilt only when the text differs, so a redraw for another reason leaves a waiting
    // confirmation and its buttons in place.
    if (shownConfirmation_ != state_->confirmation()) {
        showConfirmation();
    }
    const std::optional<StorageArchiveState::Buttons> buttons = state_->buttons();
    // Hidden until a load has succeeded: before that the first button could offer an import
    // although a recovery is pending.
    buttonRow_->setVisible(buttons.has_value() && state_->recoveries.has_value());
    if (buttons) {
        firstButton_->setText(QString::fromStdString(buttons->firstTitle));
        buttonRow_->setEnabled(buttons->enabled);
    }
    message_->setText(QString::fromStdString(state_->message.value_or("")));
    message_->setVisible(state_->message.has_value());
    error_->setNote(QString::fromStdString(state_->error.value_or("")), true);
    error_->setVisible(state_->error.has_value());
    loadNote_->setNote(QString::fromStdString(state_->loadError.value_or("")), false);
    loadNote_->setVisible(state_->loadError.has_value());
}

} // namespace obrisk
