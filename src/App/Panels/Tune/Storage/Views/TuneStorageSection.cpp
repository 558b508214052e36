/*
 * Builds the fixed widgets once, then keeps them in step with a shared state object that holds the
 * facts and does the work. Clicks call the state's methods; the state runs `changed`, and
 * refresh() copies its answers into the widgets and starts or restarts the two background tasks.
 * Breakdown, recovery and review rows are rebuilt only when their data differs from the copy last
 * shown. The tasks share ownership of the state and do not point at the section, so it can be
 * destroyed while one still winds down.
 */
#include "App/Panels/Tune/Storage/Views/TuneStorageSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/TuneDisclosure.h"
#include "Runtime/MainExecutor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

namespace tunestoragesection_detail {

QString text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Holds the state for as long as its task runs, whatever becomes of the section.
boost::asio::awaitable<void> holding(std::shared_ptr<TuneStorage> state,
                                     boost::asio::awaitable<void> (TuneStorage::*work)(std::stop_token),
                                     std::stop_token stop) {
    // The parameters are by value so that the coroutine frame owns them; a reference to the
    // starting lambda's copy could dangle after a suspension.
    co_await ((*state).*work)(std::move(stop));
}

QLabel* caption(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ShellStyle::font(11));
    label->setTextFormat(Qt::PlainText);
    colourText(label, colour);
    return label;
}

// A label at the left and its value at the right; in caption size when `small`.
std::pair<QLabel*, QLabel*> labelRow(QVBoxLayout* column, QWidget* parent, const QString& label,
                                     const QString& value, bool small, const QColor& colour) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* name = small ? caption(label, colour, line) : new QLabel(label, line);
    QLabel* shown = small ? caption(value, colour, line) : new QLabel(value, line);
    // QLabel guesses the format by default, so a path with markup-like characters could be drawn
    // as rich text. caption() already does this for the small labels; the others need it here.
    name->setTextFormat(Qt::PlainText);
    shown->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    // The name takes the spare width and wraps, so a long path grows downwards while its value
    // stays at the top right.
    row->addWidget(name, 1);
    row->addWidget(shown, 0, Qt::AlignRight | Qt::AlignTop);
    column->addWidget(line);
    return {name, shown};
}

// Empties a column whose entries are widgets; widgets inside a nested layout would not be deleted.
// Callers must also drop the pointers they keep to the rows.
void clear(QVBoxLayout* column) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop because the click being handled may come from a
            // button in this row. Hiding takes the row off the screen meanwhile.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace tunestoragesection_detail

TuneStorageSection::TuneStorageSection(TuneParts tune, const TuneServices& services,
                                       std::optional<DeviceTarget> target, QWidget* parent)
    : QWidget(parent), tune_(tune),
      state_(std::make_shared<TuneStorage>(tune.fleet, services.simulators, std::move(target))) {
    // refresh() touches widgets that build() creates, so both callbacks are installed after it.
    // The last call shows the initial state and starts the first recovery listing.
    build();
    state_->changed = [this] { refresh(); };
    // A fleet operation starting or ending on the simulator closes or opens the section at once, and
    // lists the recoveries again.
    watches_.push_back(tune_.fleet.busy.observe([this](const auto&) { refresh(); }));
    refresh();
}

TuneStorageSection::~TuneStorageSection() {
    // Both ways into refresh() are shut before the widgets go. A task can keep the state alive
    // past the section, and the `this` captured in `changed` would then dangle.
    watches_.clear();
    state_->changed = nullptr;
    // What is still running ends without writing; the state it holds goes with it.
    reading_.cancel();
    listing_.cancel();
}

void TuneStorageSection::setTarget(DeviceTarget target) {
    // The widgets are not touched here: the state announces the change through `changed`, which
    // runs refresh().
    state_->setTarget(std::move(target));
}

// Replaces the running read, if any. refresh() calls it once the state's read id has changed, so
// runRead() finds the new read already in place.
void TuneStorageSection::startRead() {
    reading_.cancel();
    std::shared_ptr<TuneStorage> state = state_;
    reading_ = MainTask::start(
        tune_.main.executor(),
        [state](std::stop_token stop) {
            return tunestoragesection_detail::holding(state, &TuneStorage::runRead, std::move(stop));
        },
        "storage section read");
}

// Kept as a task of its own, so a new scan does not cancel a running listing, nor the other way
// round.
void TuneStorageSection::startListing() {
    listing_.cancel();
    std::shared_ptr<TuneStorage> state = state_;
    listing_ = MainTask::start(
        tune_.main.executor(),
        [state](std::stop_token stop) {
            return tunestoragesection_detail::holding(state, &TuneStorage::loadRecoveries, std::move(stop));
        },
        "storage section recoveries");
}

// Creates the fixed widgets and leaves their values and visibility to refresh(). Rows that depend
// on data are added later to columns that start empty here.
void TuneStorageSection::build() {
    using tunestoragesection_detail::text;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->setAlignment(Qt::AlignTop);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    headerRow->addWidget(new PaneSectionTitle(text(TuneStorage::title), header), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    spinner_ = new ProgressRing(12, header);
    spinner_->setAccessibleName(text(TuneStorage::scanningLabel));
    headerRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    scan_ = new PaneButton(text(TuneStorage::scanTitle), PaneButton::Kind::secondary, header);
    QObject::connect(scan_, &QPushButton::clicked, this, [this] { state_->requestScan(); });
    headerRow->addWidget(scan_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    shutDown_ = new TuneNote(text(TuneStorage::shutDownNote), false, this);
    column->addWidget(shutDown_);
    error_ = new TuneNote(QString(), true, this);
    column->addWidget(error_);

    report_ = new QWidget(this);
    auto* reportColumn = new QVBoxLayout(report_);
    reportColumn->setContentsMargins(0, 0, 0, 0);
    reportColumn->setSpacing(4);
    allocated_ = tunestoragesection_detail::labelRow(reportColumn, report_, text(TuneStorage::allocatedTitle),
                                                     QString(), false, ShellStyle::primary())
                     .second;
    selectedBytes_ =
        tunestoragesection_detail::labelRow(reportColumn, report_, text(TuneStorage::selectedTitle),
                                            QString(), false, ShellStyle::primary())
            .second;
    reportColumn->addWidget(new TuneNote(text(TuneStorage::allocatedNote), false, report_));
    breakdown_ = new TuneDisclosure(text(TuneStorage::breakdownTitle), ShellStyle::primary(), report_);
    reportColumn->addWidget(breakdown_);
    column->addWidget(report_);

    cleanup_ = new QWidget(this);
    auto* cleanupColumn = new QVBoxLayout(cleanup_);
    cleanupColumn->setContentsMargins(0, 0, 0, 0);
    cleanupColumn->setSpacing(7);
    recoveryError_ = new TuneNote(QString(), true, cleanup_);
    cleanupColumn->addWidget(recoveryError_);
    // Holds the place between the error and the categories, so recovery rows added later appear
    // there and not at the end.
    recoveryColumn_ = new QVBoxLayout();
    recoveryColumn_->setContentsMargins(0, 0, 0, 0);
    recoveryColumn_->setSpacing(4);
    cleanupColumn->addLayout(recoveryColumn_);
    categories_ = new TuneDisclosure(text(TuneStorage::categoriesTitle), ShellStyle::primary(), cleanup_);
    // One box is stored per category in this order, and refresh() pairs the two lists by index:
    // toggles_[0] shows categories[0]. Skipping or reordering boxes here would tick the wrong
    // ones.
    for (CleanupCategory category : SimulatorStorage::categories) {
        auto* toggle =
            new QCheckBox(QString::fromStdString(TuneStorage::toggleTitle(category)), categories_->content());
        toggle->setFont(ShellStyle::font(11));
        QObject::connect(toggle, &QCheckBox::toggled, this,
                         [this, category](bool on) { state_->setCategory(category, on); });
        categories_->column()->addWidget(toggle);
        toggles_.push_back(toggle);
    }
    cleanupColumn->addWidget(categories_);
    previewButton_ = new PaneButton(text(TuneStorage::previewTitle), PaneButton::Kind::secondary, cleanup_);
    QObject::connect(previewButton_, &QPushButton::clicked, this, [this] { state_->requestPreview(); });
    cleanupColumn->addWidget(previewButton_, 0, Qt::AlignLeft);
    reviewSlot_ = new QVBoxLayout();
    reviewSlot_->setContentsMargins(0, 0, 0, 0);
    cleanupColumn->addLayout(reviewSlot_);
    column->addWidget(cleanup_);

    archive_ = new QWidget(this);
    auto* archiveColumn = new QVBoxLayout(archive_);
    archiveColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(archive_);
}

// Compares or overwrites, so a repeated call with an unchanged state starts no task and rebuilds
// no row.
void TuneStorageSection::refresh() {
    const TuneStorage& state = *state_;
    // A new read restarts the read task; a change of the fleet's work on the simulator relists.
    const std::optional<std::string> readID =
        state.read() ? std::optional<std::string>(state.read()->id) : std::nullopt;
    // The id is stored before the task starts, so a refresh during the start does not start it
    // again. Going from no id to "a" starts a read, "a" again does nothing, and "b" cancels the
    // first read and starts another, even for the same action.
    if (readID != readID_) {
        readID_ = readID;
        startRead();
    }
    // `listedBusy_` starts empty, which differs from both true and false, so the first refresh
    // lists. If busy then goes from false to true and back, two more listings follow.
    if (listedBusy_ != state.busy()) {
        listedBusy_ = state.busy();
        startListing();
    }

    // Disabling the section disables its children whatever is set on them below; their own
    // settings count again once it is enabled.
    setEnabled(!state.busy());
    scan_->setEnabled(state.canScan());
    spinner_->setVisible(state.scanning());
    shutDown_->setVisible(!state.target());
    error_->setNote(QString::fromStdString(state.error().value_or("")), true);
    error_->setVisible(state.error().has_value());

    report_->setVisible(state.report().has_value());
    if (state.report()) {
        allocated_->setText(QString::fromStdString(TuneStorage::sizeText(state.report()->allocatedBytes)));
        selectedBytes_->setText(
            QString::fromStdString(TuneStorage::sizeText(state.report()->selectedAllocatedBytes)));
    }
    showBreakdown();

    cleanup_->setVisible(state.target().has_value());
    recoveryError_->setNote(QString::fromStdString(state.recoveryError().value_or("")), true);
    recoveryError_->setVisible(state.recoveryError().has_value());
    showRecoveries();
    categories_->setVisible(state.showsCategories());
    categories_->setEnabled(state.categoriesEnabled());
    for (std::size_t i = 0; i < toggles_.size(); ++i) {
        // setChecked() would emit toggled and call setCategory() from inside this refresh; the
        // blocker leaves that path to the person's clicks.
        const QSignalBlocker quiet(toggles_[i]);
        toggles_[i]->setChecked(state.selected().contains(SimulatorStorage::categories[i]));
    }
    previewButton_->setVisible(state.showsCategories());
    previewButton_->setEnabled(state.canPreview());
    showReview();
    archive_->setVisible(state.showsArchive());
    archive_->setEnabled(state.archiveEnabled());
}

void TuneStorageSection::showBreakdown() {
    if (state_->report() == shownReport_) {
        return;
    }
    shownReport_ = state_->report();
    tunestoragesection_detail::clear(breakdown_->column());
    // clear() has scheduled these labels for deletion, so the pointers are dropped before the
    // early return for a missing report.
    breakdownRows_.clear();
    if (!shownReport_) {
        return;
    }
    for (const StorageReport::Row& row : shownReport_->rows) {
        breakdownRows_.push_back(tunestoragesection_detail::labelRow(
            breakdown_->column(), breakdown_->content(),
            QString::fromStdString(TuneStorage::categoryLabel(row.category)),
            QString::fromStdString(TuneStorage::sizeText(row.allocatedBytes)), true, ShellStyle::primary()));
    }
}

void TuneStorageSection::showRecoveries() {
    const bool rows = state_->showsRecoveryRows();
    // Done before the comparison below because canRestore() can change while the list stays the
    // same; the rows are then kept and only their buttons switch.
    for (const auto& [label, button] : recoveryRows_) {
        button->setEnabled(state_->canRestore());
    }
    // When rows are not to be shown this is empty, so they vanish even if the state keeps its
    // list. If one of two recoveries leaves the list, the lists differ and the remaining row is
    // made anew.
    const std::optional<std::vector<StorageRecovery>> wanted =
        rows ? state_->recoveries() : std::optional<std::vector<StorageRecovery>>{};
    if (wanted == shownRecoveries_) {
        return;
    }
    shownRecoveries_ = wanted;
    tunestoragesection_detail::clear(recoveryColumn_);
    recoveryRows_.clear();
    if (!shownRecoveries_) {
        return;
    }
    for (const StorageRecovery& recovery : *shownRecoveries_) {
        auto* line = new QWidget(cleanup_);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* label =
            new QLabel(QString::fromStdString(TuneStorage::recoveryText(recovery.movedEntries)), line);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto* restore = new PaneButton(tunestoragesection_detail::text(TuneStorage::restoreTitle),
                                       PaneButton::Kind::secondary, line);
        // The recovery is captured by value: a restore can lead to a refresh that replaces
        // `shownRecoveries_`, and a reference into it would dangle.
        QObject::connect(restore, &QPushButton::clicked, this,
                         [this, recovery] { state_->restore(recovery); });
        restore->setEnabled(state_->canRestore());
        row->addWidget(restore, 0, Qt::AlignVCenter);
        recoveryColumn_->addWidget(line);
        recoveryRows_.emplace_back(label, restore);
    }
}

// Replaces the whole review when the preview differs from the one shown, and removes it when there
// is none. An equal preview leaves an open confirmation as it is.
void TuneStorageSection::showReview() {
    if (state_->preview() == shownPreview_) {
        return;
    }
    shownPreview_ = state_->preview();
    if (review_) {
        reviewSlot_->removeWidget(review_);
        review_->hide();
        review_->deleteLater();
    }
    // These point into the old review, which is due for deletion, so they are reset even when no
    // new review follows.
    review_ = nullptr;
    confirm_ = nullptr;
    done_ = nullptr;
    nothing_ = nullptr;
    targetRows_.clear();
    skippedRows_.clear();
    if (!shownPreview_) {
        return;
    }
    using tunestoragesection_detail::labelRow;
    using tunestoragesection_detail::text;
    review_ = new QWidget(cleanup_);
    auto* column = new QVBoxLayout(review_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The review's buttons change the state, which takes this review away later, so they may call
    // straight in.
    if (shownPreview_->targets.empty()) {
        nothing_ = new TuneNote(text(TuneStorage::nothingEligible), false, review_);
        column->addWidget(nothing_);
        done_ = new PaneButton(text(TuneStorage::doneTitle), PaneButton::Kind::secondary, review_);
        QObject::connect(done_, &QPushButton::clicked, this, [this] { state_->closeReview(); });
        column->addWidget(done_, 0, Qt::AlignLeft);
    } else {
        // The first callback cancels and the second confirms; swapped, cancelling would start the
        // move.
        confirm_ = new HudConfirm(
            QString::fromStdString(TuneStorage::moveMessage(shownPreview_->estimatedAllocatedBytes)),
            text(TuneStorage::moveTitle), [this] { state_->closeReview(); },
            [this] { state_->confirmMove(); }, review_);
        column->addWidget(confirm_);
        for (const CleanupPreview::Directory& target : shownPreview_->targets) {
            targetRows_.push_back(
                labelRow(column, review_, QString::fromStdString(target.relativePath),
                         QString::fromStdString(TuneStorage::sizeText(target.allocatedBytes)), true,
                         ShellStyle::primary()));
        }
    }
    // Skipped entries are listed in both cases. No targets and two skipped entries give the note,
    // the done button and two rows; three targets and one skipped entry give the confirmation,
    // three rows and then one in the secondary colour.
    for (const CleanupPreview::Skipped& skipped : shownPreview_->skipped) {
        skippedRows_.push_back(labelRow(column, review_, QString::fromStdString(skipped.relativePath),
                                        QString::fromStdString(TuneStorage::reasonText(skipped.reason)), true,
                                        ShellStyle::secondary()));
    }
    reviewSlot_->addWidget(review_);
}

} // namespace obrisk
