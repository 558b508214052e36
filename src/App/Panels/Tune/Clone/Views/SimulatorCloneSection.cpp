/*
 * Shows the repair controls for one cloned simulator and passes the person's choices to a shared
 * state object that holds the source, preview, confirmation and result lines. Inventory and busy
 * changes enter through `follow`, which updates that state, while clicks call the state directly;
 * both paths end in `refresh`, which redraws from the state alone. The fixed widgets are made once
 * in `build`, whereas the picker's items and the review block are rebuilt when they differ from
 * the `shown...` copies. A preview runs as a task that shares ownership of the state, so the state
 * can outlive the section and the destructor has to detach from it.
 */
#include "App/Panels/Tune/Clone/Views/SimulatorCloneSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/SectionCaption.h"
#include "Runtime/MainExecutor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrisk {

namespace simulatorclonesection_detail {

// Passes the length along because a `string_view` need not end in a null character.
QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A caption line: secondary unless it reports.
SectionCaption* caption(const QString& text, QWidget* parent, bool secondary = true) {
    // Selection is off by default; the finding and registry rows turn it on afterwards so that
    // their paths can be copied.
    return new SectionCaption(text, parent, {.secondary = secondary, .selectable = false});
}

} // namespace simulatorclonesection_detail

using simulatorclonesection_detail::caption;
using simulatorclonesection_detail::qText;

SimulatorCloneSection::SimulatorCloneSection(TuneParts tune, DeviceTarget clone, QWidget* parent)
    : SimulatorCloneSection(tune, std::move(clone), SimulatorCloneState::Fleet::standard(tune.fleet),
                            parent) { }

// The order in the body matters: `follow` ends in `refresh`, which dereferences the widgets, so
// `build` has to come first. The callbacks capture a bare `this` and are undone in the destructor.
SimulatorCloneSection::SimulatorCloneSection(TuneParts tune, DeviceTarget clone,
                                             SimulatorCloneState::Fleet fleet, QWidget* parent)
    : DisclosedSection(qText(SimulatorCloneState::title), parent), tune_(tune), clone_(std::move(clone)),
      state_(std::make_shared<SimulatorCloneState>(std::move(fleet))) {
    build();
    state_->changed = [this] { refresh(); };
    // One generic lambda serves both observables, whose values differ in type. It ignores the
    // value it is given because `follow` reads both sources afresh.
    auto changed = [this](const auto&) { follow(); };
    watches_.push_back(tune_.fleet.busy.observe(changed));
    watches_.push_back(tune_.inventory.targets.observe(changed));
    follow();
}

// A running preview holds its own reference to the state, so the state may still be there after
// this object. Clearing `changed` keeps a late notification from calling `refresh` on a destroyed
// section.
SimulatorCloneSection::~SimulatorCloneSection() {
    watches_.clear();
    reading_.cancel();
    state_->changed = nullptr;
}

// Builds the widgets that live as long as the section. Texts and visibility that depend on the
// state are left to `refresh`, so nothing here reads `state_`.
void SimulatorCloneSection::build() {
    QWidget* content = body();
    QVBoxLayout* column = bodyColumn();
    condition_ = caption(qText(SimulatorCloneState::condition), content);
    column->addWidget(condition_);

    controls_ = new QWidget(content);
    auto* controls = new QVBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    controls->addWidget(caption(qText(SimulatorCloneState::explanation), controls_));
    noSources_ = caption(qText(SimulatorCloneState::noSources), controls_);
    controls->addWidget(noSources_);
    picker_ = new QComboBox(controls_);
    picker_->setAccessibleName(qText(SimulatorCloneState::pickerLabel));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Refilling the picker also emits this signal. Without the guard, `clear` or a
        // programmatic selection would reach `choose` as if the person had picked something.
        if (fillingPicker_) {
            return;
        }
        // The placeholder item carries an empty string as its data, so picking it becomes
        // `nullopt`, meaning no source.
        const QString id = picker_->itemData(index).toString();
        state_->choose(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
        refresh();
    });
    controls->addWidget(picker_, 0, Qt::AlignLeft);
    previewRow_ = new QWidget(controls_);
    auto* row = new QHBoxLayout(previewRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    previewButton_ =
        new PaneButton(qText(SimulatorCloneState::previewTitle), PaneButton::Kind::secondary, previewRow_);
    QObject::connect(previewButton_, &QPushButton::clicked, this, [this] { preview(); });
    row->addWidget(previewButton_);
    spinner_ = new ProgressRing(12, previewRow_);
    spinner_->setAccessibleName(qText(SimulatorCloneState::checking));
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    controls->addWidget(previewRow_);
    // An empty layout that keeps the review block's place below the preview row, however often the
    // block is replaced.
    reviewSlot_ = new QVBoxLayout();
    reviewSlot_->setContentsMargins(0, 0, 0, 0);
    controls->addLayout(reviewSlot_);
    column->addWidget(controls_);

    message_ = new SectionCaption(QString(), content, {.secondary = true, .selectable = true});
    column->addWidget(message_);
    error_ = new TuneNote(QString(), true, content);
    column->addWidget(error_);
}

void SimulatorCloneSection::setTarget(DeviceTarget clone) {
    clone_ = std::move(clone);
    follow();
}

void SimulatorCloneSection::follow() {
    // The clone as the inventory reads it now, when it is listed there.
    std::vector<DeviceTarget> candidates = tune_.inventory.targets.get();
    // Falls back to the target last given to the section when the inventory doesn't list its id.
    // `clone_` itself isn't overwritten by the listed entry.
    DeviceTarget clone = clone_;
    for (const DeviceTarget& listed : candidates) {
        if (listed.id == clone_.id) {
            clone = listed;
        }
    }
    // `candidates` can be moved only here, after the loop has copied the matching entry out of it.
    state_->update(clone, std::move(candidates), tune_.fleet.busy.get());
    refresh();
}

// `startPreview` sets `reading` before the task starts, so the closing `refresh` can show the
// spinner at once. The lambda captures the shared state and not `this`, which keeps the coroutine
// independent of the section's lifetime.
void SimulatorCloneSection::preview() {
    if (!state_->startPreview()) {
        return;
    }
    MainExecutor& main = tune_.fleet.mainExecutor();
    reading_ = MainTask::start(
        main.executor(),
        [state = state_](std::stop_token) { return SimulatorCloneState::readPreview(state); },
        "clone preview");
    refresh();
}

// Brings the items and the selection in line with the state without reporting either as a choice.
// Items are refilled only when the list differs, so an unrelated refresh leaves them alone.
void SimulatorCloneSection::rebuildPicker() {
    std::vector<std::string> ids;
    for (const DeviceTarget& source : state_->currentSources()) {
        // The key joins id and label, so a renamed source refills the picker even though its id is
        // unchanged.
        ids.push_back(source.id + "\n" + SimulatorCloneState::label(source));
    }
    if (ids != shownSources_) {
        shownSources_ = ids;
        fillingPicker_ = true;
        picker_->clear();
        picker_->addItem(qText(SimulatorCloneState::chooseSource), QString());
        for (const DeviceTarget& source : state_->currentSources()) {
            picker_->addItem(QString::fromStdString(SimulatorCloneState::label(source)),
                             QString::fromStdString(source.id));
        }
        fillingPicker_ = false;
    }
    // Index 0 is the placeholder, so the second of two sources sits at index 2. `findData` gives
    // -1 for an id that isn't listed, and `max` turns that into 0, the placeholder.
    const int index = state_->sourceID ? picker_->findData(QString::fromStdString(*state_->sourceID)) : 0;
    if (picker_->currentIndex() != std::max(index, 0)) {
        fillingPicker_ = true;
        picker_->setCurrentIndex(std::max(index, 0));
        fillingPicker_ = false;
    }
}

// Replaces the whole review block with one matching the current preview, confirmation and source.
// It leaves `review_` null when there is no preview or no source.
void SimulatorCloneSection::rebuildReview() {
    if (review_) {
        // Deleted later: the review's own buttons end it from inside their click.
        review_->hide();
        review_->deleteLater();
        review_ = nullptr;
    }
    // These three were children of the old block and would dangle once it is deleted.
    confirm_ = nullptr;
    restoreButton_ = nullptr;
    keepButton_ = nullptr;
    // Recorded before the early return, so that an empty block also counts as shown and `refresh`
    // doesn't come back here each time.
    shownPreview_ = state_->preview;
    shownConfirmation_ = state_->confirmation;
    shownSource_ = state_->source().has_value();
    if (!state_->preview || !state_->source()) {
        return;
    }
    const SimulatorCloneState::Preview& preview = *state_->preview;
    review_ = new QWidget(controls_);
    auto* column = new QVBoxLayout(review_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto confirm = [this, column](const SimulatorCloneState::Confirmation& asked,
                                  std::function<void()> cancel, std::function<void()> go) {
        confirm_ = new HudConfirm(QString::fromStdString(asked.message), QString::fromStdString(asked.action),
                                  std::move(cancel), std::move(go), review_);
        column->addWidget(confirm_);
    };
    using Lead = SimulatorCloneState::Lead;
    using Action = ControlPerformanceAction;
    switch (SimulatorCloneState::lead(preview)) {
    case Lead::recovery: {
        const SimulatorCloneState::RecoveryControls controls = state_->recoveryControls();
        if (controls.confirmation) {
            // Copied into the handler, so the button carries out the action its text asked about
            // even if `state_->confirmation` has changed or been cleared by the time of the click.
            const Action asked = *state_->confirmation;
            confirm(
                *controls.confirmation,
                [this] {
                    state_->confirmation.reset();
                    refresh();
                },
                [this, asked] {
                    state_->change(asked);
                    refresh();
                });
            break;
        }
        if (controls.restoreButton) {
            restoreButton_ = new PaneButton(QString::fromStdString(*controls.restoreButton),
                                            PaneButton::Kind::secondary, review_);
            QObject::connect(restoreButton_, &QPushButton::clicked, this, [this] {
                // Only opens the question. `refresh` sees that the confirmation differs from
                // `shownConfirmation_` and rebuilds the block with the confirm box in place of the
                // buttons.
                state_->ask(Action::cloneRestore);
                refresh();
            });
            column->addWidget(restoreButton_, 0, Qt::AlignLeft);
        }
        if (controls.keepButton) {
            keepButton_ = new PaneButton(QString::fromStdString(*controls.keepButton),
                                         PaneButton::Kind::secondary, review_);
            QObject::connect(keepButton_, &QPushButton::clicked, this, [this] {
                state_->ask(Action::cloneFinalize);
                refresh();
            });
            column->addWidget(keepButton_, 0, Qt::AlignLeft);
        } else if (controls.hint) {
            column->addWidget(caption(qText(SimulatorCloneState::rebuildHint), review_));
        }
        break;
    }
    case Lead::otherSource:
        column->addWidget(caption(
            QStringLiteral(
                "A repair receipt exists. Choose its original source simulator to restore the links."),
            review_));
        break;
    case Lead::nothing:
        column->addWidget(caption(QStringLiteral("No links or generated registries referred to this source."),
                                  review_, false));
        break;
    case Lead::repair:
        // A repair asks at once, straight from the preview, without going through
        // `state_->confirmation`. Cancelling therefore calls `reset`, where the recovery question
        // merely clears its confirmation.
        confirm(
            SimulatorCloneState::repairConfirmation(preview),
            [this] {
                state_->reset();
                refresh();
            },
            [this] {
                state_->change(Action::cloneRepair);
                refresh();
            });
        break;
    case Lead::manualReview:
        column->addWidget(caption(
            QStringLiteral("Some references need manual review. Repair is unavailable for this preview."),
            review_));
        break;
    }
    // Findings and registry files follow whichever lead was chosen above, including an open
    // recovery question.
    for (const SimulatorCloneState::Finding& finding : preview.findings) {
        auto* row = new QWidget(review_);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        // The first line stands out as primary monospaced text at 11; the rest are secondary at
        // 10. A finding with three lines gets one of the former and two of the latter.
        bool first = true;
        for (const std::string& line : SimulatorCloneState::findingLines(finding)) {
            auto* label = caption(QString::fromStdString(line), row, !first);
            label->setFont(first ? SectionCaption::monospaced(11) : ShellStyle::font(10));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(label);
            first = false;
        }
        column->addWidget(row);
    }
    if (!preview.registryFiles.empty()) {
        auto* heading =
            caption(QString::fromStdString(SimulatorCloneState::registryHeading(preview)), review_, false);
        heading->setFont(ShellStyle::font(11, QFont::Bold)); // caption size, over the smaller rows
        column->addWidget(heading);
        for (const std::string& path : preview.registryFiles) {
            auto* label = caption(QString::fromStdString(path), review_, false);
            label->setFont(SectionCaption::monospaced(10));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(label);
        }
    }
    reviewSlot_->addWidget(review_);
}

// Redraws everything from the state and can be called at any time after `build`. Visibility of the
// section follows the kind of `clone_`, while the choice between condition text and controls
// follows the clone held by the state.
void SimulatorCloneSection::refresh() {
    setVisible(clone_.kind == DeviceKind::simulator);
    const bool inspectable = SimulatorCloneState::inspectable(state_->clone());
    condition_->setVisible(!inspectable);
    controls_->setVisible(inspectable);
    const bool working = state_->working();
    const bool hasSources = !state_->currentSources().empty();
    noSources_->setVisible(!hasSources);
    picker_->setVisible(hasSources);
    previewRow_->setVisible(hasSources);
    rebuildPicker();
    picker_->setEnabled(!working);
    previewButton_->setEnabled(state_->source().has_value() && !working);
    spinner_->setVisible(state_->reading);
    // Compared by value, so a new preview equal to the shown one keeps the existing widgets. The
    // source is compared too, because the block must go when the source drops out while the
    // preview stays.
    if (shownPreview_ != state_->preview || shownConfirmation_ != state_->confirmation ||
        shownSource_ != state_->source().has_value()) {
        rebuildReview();
    }
    // Comes after the rebuild so that a new block is also disabled while work is running.
    if (review_) {
        review_->setEnabled(!working);
    }
    message_->setText(QString::fromStdString(state_->message.value_or("")));
    message_->setVisible(state_->message.has_value());
    error_->setNote(QString::fromStdString(state_->error.value_or("")), true);
    error_->setVisible(state_->error.has_value());
}

} // namespace obrisk
