/*
 * Puts a shared state object on screen and passes the person's actions back to it. Buttons start
 * asynchronous operations through run, while category edits and the preview's two buttons call the
 * state directly. When the state calls its changed hook, or the fleet's busy value changes,
 * refresh reads the state again and updates the widgets. Each task holds its own reference to the
 * state, so the section can go while work is still ending; the destructor therefore detaches the
 * callbacks before it cancels the tasks.
 */
#include "App/Panels/Tune/Services/Views/TuneSvcgateSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Tune/Services/Views/QtProfileFileDialogs.h"
#include "App/Panels/Tune/Services/Views/TuneButtonFlow.h"
#include "App/Panels/Tune/Services/Views/TuneServiceCategoryRow.h"
#include "App/Panels/Tune/Services/Views/TuneServicePreviewView.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/TuneDisclosure.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace tunesvcgatesection_detail {

QString text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Holds the state for as long as its operation runs, whatever becomes of the section.
boost::asio::awaitable<void>
holding(std::shared_ptr<TuneSvcgate> state,
        std::function<boost::asio::awaitable<void>(TuneSvcgate&, std::stop_token)> work,
        std::stop_token stop) {
    // State and work are both taken by value, so the coroutine's frame keeps them alive across
    // suspensions and the reference given to the work stays valid until it ends.
    co_await work(*state, std::move(stop));
}

QWidget* buttonRow(std::initializer_list<QWidget*> buttons, QWidget* parent) {
    auto* strip = new QWidget(parent);
    auto* flow = new TuneButtonFlow(strip);
    for (QWidget* button : buttons) {
        // The strip becomes the buttons' parent in place of the section, so their positions are
        // relative to it and they are deleted with it.
        button->setParent(strip);
        flow->addWidget(button);
    }
    return strip;
}

} // namespace tunesvcgatesection_detail

TuneSvcgateSection::TuneSvcgateSection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                                       std::string settingsKey, QWidget* parent)
    : TuneSvcgateSection(tune, services, std::move(target), std::move(settingsKey),
                         std::make_shared<QtProfileFileDialogs>(), parent) { }

TuneSvcgateSection::TuneSvcgateSection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                                       std::string settingsKey, std::shared_ptr<ProfileFileDialogs> dialogs,
                                       QWidget* parent)
    : QWidget(parent), tune_(tune),
      state_(std::make_shared<TuneSvcgate>(tune.fleet, services.simulators, std::move(dialogs),
                                           std::move(target))),
      settingsKey_(std::move(settingsKey)) {
    // The widgets must exist before a hook is set, because refresh uses them without null checks.
    build();
    state_->changed = [this] { refresh(); };
    // A fleet operation starting or ending on the simulator closes or opens the controls at once.
    watches_.push_back(tune_.fleet.busy.observe([this](const auto&) { refresh(); }));
    // Shows the state as it stands before the first read has had time to finish.
    refresh();
    startRefresh();
}

TuneSvcgateSection::~TuneSvcgateSection() {
    // Detaching comes first: the state can outlive the section through a running task, and a late
    // change would otherwise call refresh on a destroyed widget.
    watches_.clear();
    state_->changed = nullptr;
    // What is still running ends without writing; the state it holds goes with it.
    refreshing_.cancel();
    for (const MainTask& job : jobs_) {
        job.cancel();
    }
}

void TuneSvcgateSection::setSettingsKey(std::string settingsKey) {
    // An unchanged key returns early, so a caller can pass the key on every update without
    // restarting the read.
    if (settingsKey == settingsKey_) {
        return;
    }
    settingsKey_ = std::move(settingsKey);
    startRefresh();
}

void TuneSvcgateSection::setTarget(DeviceTarget target) {
    // Only the state learns of the new target; no read is started here.
    state_->setTarget(std::move(target));
}

MainTask TuneSvcgateSection::run(Operation operation, std::string what) {
    // The task captures this copy of the pointer and not the section, so the operation can go on
    // after the section is destroyed.
    std::shared_ptr<TuneSvcgate> state = state_;
    MainTask task = MainTask::start(
        tune_.main.executor(),
        [state, operation = std::move(operation)](std::stop_token stop) {
            return tunesvcgatesection_detail::holding(state, operation, std::move(stop));
        },
        std::move(what));
    return task;
}

void TuneSvcgateSection::startRefresh() {
    // The earlier read is told to stop before its handle is replaced, since the destructor can
    // only cancel the one held here. On the first call the handle is still a default-made task.
    refreshing_.cancel();
    refreshing_ = run([](TuneSvcgate& state, std::stop_token stop) { return state.refresh(std::move(stop)); },
                      "services section refresh");
}

void TuneSvcgateSection::build() {
    using tunesvcgatesection_detail::text;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignTop);

    column->addWidget(new PaneSectionTitle(text(TuneSvcgate::title), this));
    note_ = new TuneNote(QString(), false, this);
    column->addWidget(note_);
    error_ = new TuneNote(QString(), true, this);
    column->addWidget(error_);

    auto button = [this](std::string_view title) {
        return new PaneButton(tunesvcgatesection_detail::text(title), PaneButton::Kind::secondary, this);
    };
    lean_ = button(TuneSvcgate::selectLeanTitle);
    lean_->setToolTip(text(TuneSvcgate::selectLeanHelp));
    apply_ = button(TuneSvcgate::applyTitle);
    restore_ = button(TuneSvcgate::restoreTitle);
    column->addWidget(tunesvcgatesection_detail::buttonRow({lean_, apply_, restore_}, this));
    import_ = button(TuneSvcgate::importTitle);
    export_ = button(TuneSvcgate::exportTitle);
    column->addWidget(tunesvcgatesection_detail::buttonRow({import_, export_}, this));

    auto start = [this](Operation operation, std::string what) {
        // Finished tasks are dropped at each new start, so the list doesn't grow with every click.
        // Those still running stay, for the destructor to cancel, and a new job doesn't cancel an
        // earlier one.
        std::erase_if(jobs_, [](const MainTask& job) { return job.isFinished(); });
        jobs_.push_back(run(std::move(operation), std::move(what)));
    };
    // The handlers copy start, a local of this method; the copy holds only the section pointer,
    // and the connection ends with the section.
    QObject::connect(lean_, &QPushButton::clicked, this, [start] {
        start([](TuneSvcgate& state, std::stop_token stop) { return state.selectLean(std::move(stop)); },
              "select lean services");
    });
    QObject::connect(apply_, &QPushButton::clicked, this, [start] {
        start(
            [](TuneSvcgate& state, std::stop_token stop) {
                // The selection is read when the operation runs, so the preview covers the edits
                // made up to then.
                return state.preparePreview(state.requested(), false, std::move(stop));
            },
            "preview services");
    });
    QObject::connect(restore_, &QPushButton::clicked, this, [start] {
        start(
            [](TuneSvcgate& state, std::stop_token stop) {
                // Restoring takes the same preview path as applying, but with an empty selection
                // and the flag set to true.
                return state.preparePreview(ServiceSelection{}, true, std::move(stop));
            },
            "preview services restore");
    });
    QObject::connect(import_, &QPushButton::clicked, this, [start] {
        start([](TuneSvcgate& state, std::stop_token stop) { return state.importProfile(std::move(stop)); },
              "import services profile");
    });
    QObject::connect(export_, &QPushButton::clicked, this, [start] {
        start([](TuneSvcgate& state, std::stop_token stop) { return state.exportProfile(std::move(stop)); },
              "export services profile");
    });

    message_ = new TuneNote(QString(), false, this);
    column->addWidget(message_);
    deferred_ = new TuneNote(QString(), false, this);
    column->addWidget(deferred_);
    idle_ = new TuneDisclosure(text(TuneSvcgate::idleTitle), ShellStyle::secondary(), this);
    column->addWidget(idle_);

    progress_ = new QWidget(this);
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressRow->addWidget(new ProgressRing(12, progress_), 0, Qt::AlignVCenter);
    auto* reading = new QLabel(text(TuneSvcgate::reading), progress_);
    reading->setFont(ShellStyle::font(11));
    colourText(reading, ShellStyle::secondary());
    progressRow->addWidget(reading, 0, Qt::AlignVCenter);
    progressRow->addStretch(1);
    progress_->setAccessibleName(text(TuneSvcgate::reading));
    column->addWidget(progress_);

    // An empty layout holds the preview's place, so a preview created later still lands above the
    // category rows and not at the end of the column.
    previewSlot_ = new QVBoxLayout();
    previewSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(previewSlot_);
    rowColumn_ = new QVBoxLayout();
    rowColumn_->setContentsMargins(0, 4, 0, 0);
    rowColumn_->setSpacing(10);
    column->addLayout(rowColumn_);
}

void TuneSvcgateSection::refresh() {
    // Each call goes through the whole state instead of tracking what changed. Plain properties
    // are simply set again, while the helpers for the idle list, the preview and the rows first
    // compare with what is on screen, so their widgets aren't rebuilt on every change.
    const TuneSvcgate& state = *state_;
    note_->setNote(QString::fromStdString(state.note()), false);
    error_->setNote(QString::fromStdString(state.settingsError().value_or("")), true);
    error_->setVisible(state.settingsError().has_value());

    const bool open = state.openForChanges();
    lean_->setEnabled(open);
    apply_->setText(QString::fromStdString(state.applyButtonTitle()));
    // Applying has a condition of its own, while the Lean and restore buttons follow only whether
    // changes are open.
    apply_->setEnabled(state.canApply());
    restore_->setVisible(state.showsRestore());
    restore_->setEnabled(open);
    import_->setEnabled(open && !state.importingProfile());
    export_->setEnabled(state.canExport());

    message_->setNote(QString::fromStdString(state.profileMessage().value_or("")), false);
    message_->setVisible(state.profileMessage().has_value());
    std::optional<std::string> deferred = state.deferredNote();
    deferred_->setNote(QString::fromStdString(deferred.value_or("")), false);
    deferred_->setVisible(deferred.has_value());
    showIdle();
    progress_->setVisible(state.preparingPreview());
    showPreview();
    showRows();
}

void TuneSvcgateSection::showIdle() {
    // With no status read yet the list counts as empty, which hides the group.
    const std::vector<std::string> labels =
        state_->services() ? state_->services()->idleXPCRegistrationsAtLastApply : std::vector<std::string>{};
    idle_->setVisible(!labels.empty());
    // Visibility is set before this early return. Both lists start out empty, so a first call
    // without labels hides the group and stops here with nothing built.
    if (labels == idleLabels_) {
        return;
    }
    idleLabels_ = labels;
    // takeAt hands over the layout item, and deleting an item doesn't delete its widget. Both are
    // deleted here, the widget first, because it is reached through the item.
    while (QLayoutItem* item = idle_->column()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    idle_->column()->addWidget(
        new TuneNote(tunesvcgatesection_detail::text(TuneSvcgate::idleExplanation), false, idle_->content()));
    for (const std::string& label : idleLabels_) {
        idle_->column()->addWidget(new TuneNote(QString::fromStdString(label), false, idle_->content()));
    }
}

void TuneSvcgateSection::showPreview() {
    const std::optional<TuneServicePreview>& preview = state_->servicePreview();
    // Only presence is compared. A preview without a view goes on to build one, and a view without
    // a preview is taken down.
    if (preview.has_value() == (previewView_ != nullptr)) {
        return;
    }
    if (previewView_) {
        previewSlot_->removeWidget(previewView_);
        // The view lives until the event loop deletes it, so it is hidden now to disappear at
        // once. Cancelling can lead here from inside the view's own button handler, and deleting
        // it directly would destroy the callback while it runs.
        previewView_->hide();
        previewView_->deleteLater();
        previewView_ = nullptr;
        return;
    }
    // The state's change takes this view away, later, so its buttons may call straight in.
    previewView_ = new TuneServicePreviewView(
        *preview, QString::fromStdString(state_->target().name), [this] { state_->cancelPreview(); },
        [this] { state_->confirmPreview(); }, this);
    previewSlot_->addWidget(previewView_);
}

void TuneSvcgateSection::showRows() {
    const std::vector<ServiceCategory>& catalog = state_->catalog();
    // The sizes are compared first because std::equal is given no end for rows_: a catalogue of 5
    // against 3 rows would read past the last row.
    const bool same = catalog.size() == rows_.size() &&
                      std::equal(catalog.begin(), catalog.end(), rows_.begin(),
                                 [](const ServiceCategory& category, const TuneServiceCategoryRow* row) {
                                     return row->category() == category;
                                 });
    if (!same) {
        for (TuneServiceCategoryRow* row : rows_) {
            rowColumn_->removeWidget(row);
            row->hide();
            // Deferred for the same reason as the preview: an edit in a row can lead back here
            // while that row's signal handler is still on the stack.
            row->deleteLater();
        }
        rows_.clear();
        for (const ServiceCategory& category : catalog) {
            auto* row = new TuneServiceCategoryRow(category, this);
            // The edit goes to the state first; the row gets the resulting selection from show
            // below when refresh next runs.
            row->onRequest = [this](ServiceSelection next) { state_->setRequested(std::move(next)); };
            rowColumn_->addWidget(row);
            rows_.push_back(row);
        }
    }
    const bool open = state_->openForChanges();
    // Kept rows are updated as well as new ones, since the status, the selection or the busy state
    // can change while the catalogue stays the same.
    for (TuneServiceCategoryRow* row : rows_) {
        row->show(state_->services(), state_->requested(), open);
    }
}

} // namespace obrisk
