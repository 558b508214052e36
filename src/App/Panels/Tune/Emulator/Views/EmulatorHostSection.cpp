/*
 * Draws the tuned-emulator group: a disclosure, the form, a progress row and the review of a plan.
 * Handlers write the user's input into `state_`, and redraw() copies the state back into the
 * widgets, so the state decides what is shown. Opening the group starts the image read and the
 * preview button starts the plan request; both run as tasks on the main executor and come back
 * through redraw(). When the plan held by the state differs from the one on screen, redraw() has
 * showReview() rebuild the rows and the confirmation. Approving hands the plan to the fleet tool.
 */
#include "App/Panels/Tune/Emulator/Views/EmulatorHostSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Tune/Emulator/Views/EmulatorViewParts.h"
#include "App/Panels/Tune/Emulator/Views/LabeledValueRow.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/SectionCaption.h"
#include "Runtime/MainExecutor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrisk {

using namespace emulatorViews;

namespace emulatorHostDetail {

// Copies a fixed table into the list a picker takes, in the same order. Value may be a plain enum
// or an optional one, whose empty value is the unset choice.
template <class Value, std::size_t count>
std::vector<std::pair<Value, QString>>
choices(const std::array<std::pair<Value, std::string_view>, count>& rows) {
    std::vector<std::pair<Value, QString>> made;
    for (const auto& [value, title] : rows) {
        made.emplace_back(value, qt(title));
    }
    return made;
}

// A disclosure: an arrow and a title that open and close the group under it.
QToolButton* disclosureButton(const QString& title, double pixelSize, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(ShellStyle::font(pixelSize, QFont::DemiBold));
    button->setAccessibleName(title);
    return button;
}

void openLook(QToolButton* button, bool open) {
    button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

// Every field and picker of the form is as wide as the others, so their right column lines up; a
// picker grows past it for a long value.
constexpr int controlWidth = 160;

PaneField* numberField(std::string_view label, std::string_view placeholder, QWidget* parent) {
    auto* field = new PaneField({.placeholder = qt(placeholder), .label = qt(label)}, parent);
    field->setFixedWidth(controlWidth);
    return field;
}

} // namespace emulatorHostDetail

using namespace emulatorHostDetail;

// Uses the fleet tool's own service; the other constructor takes any services, which lets a test
// supply its own.
EmulatorHostSection::EmulatorHostSection(DeviceTarget target, FleetTool& fleet, QWidget* parent)
    : EmulatorHostSection(std::move(target), fleet, EmulatorHostState::Services::standard(fleet), parent) { }

EmulatorHostSection::EmulatorHostSection(DeviceTarget target, FleetTool& fleet,
                                         EmulatorHostState::Services services, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), fleet_(fleet), services_(std::move(services)) {
    // The widgets must exist before the first redraw(), which uses their pointers unchecked.
    build();
    watches_.push_back(fleet_.busy.observe([this](const auto&) { redraw(); }));
    redraw();
}

// The observer and both tasks capture `this`, so they are ended first, while the state and the
// widgets still exist.
EmulatorHostSection::~EmulatorHostSection() {
    watches_.clear();
    images_.cancel();
    preparing_.cancel();
}

void EmulatorHostSection::build() {
    auto* outer = column(this, 6);
    disclosure_ = disclosureButton(qt(EmulatorHostState::title), 11, this);
    QObject::connect(disclosure_, &QToolButton::clicked, this, [this] { setExpanded(!state_.expanded); });
    outer->addWidget(disclosure_, 0, Qt::AlignLeft);

    // Everything under the disclosure sits in this one widget, so redraw() opens or closes the
    // group with a single setVisible().
    content_ = new QWidget(this);
    auto* inside = column(content_, 8);
    inside->addWidget(new TuneNote(qt(EmulatorHostState::note), false, content_));
    form_ = buildForm();
    inside->addWidget(form_);
    // Made once with no text; redraw() fills it and shows it only while the state holds an error.
    error_ = new TuneNote(QString(), true, content_);
    inside->addWidget(error_);

    progress_ = new QWidget(content_);
    auto* planning = new QHBoxLayout(progress_);
    planning->setContentsMargins(0, 0, 0, 0);
    planning->setSpacing(6);
    planning->addWidget(new ProgressRing(12, progress_));
    auto* planningText = new QLabel(qt(EmulatorHostState::planning), progress_);
    planningText->setFont(ShellStyle::font(11));
    colourText(planningText, ShellStyle::secondary());
    planning->addWidget(planningText);
    planning->addStretch(1);
    inside->addWidget(progress_);

    review_ = buildReview();
    inside->addWidget(review_);
    outer->addWidget(content_);
}

QWidget* EmulatorHostSection::buildForm() {
    auto* form = new QWidget(content_);
    auto* rows = column(form, 6);

    name_ = new PaneField({.label = qt(EmulatorHostState::nameLabel)}, form);
    name_->setFixedWidth(controlWidth);
    name_->onTextChanged = [this](const QString& text) {
        state_.name = text.toStdString();
        // The preview button depends on the name, so each edit has to redraw.
        redraw();
    };
    rows->addWidget(new ControlRow(qt(EmulatorHostState::nameLabel), name_, form));

    profile_ = new PaneOptionsOf<EmulatorProfile>(choices(EmulatorHostState::profiles), form);
    profile_->onSelect = [this](const EmulatorProfile& chosen) {
        // A new profile may reset the image and changes which ones are compatible; the redraw
        // brings the image picker in line.
        state_.setProfile(chosen);
        redraw();
    };
    profile_->setMinimumWidth(controlWidth);
    rows->addWidget(new ControlRow(qt(EmulatorHostState::profileLabel), profile_, form));

    // Starts without options: redraw() fills them from imageChoices(), at first with "Automatic"
    // alone and with more once the images are read.
    image_ = new PaneOptionsOf<std::optional<std::string>>({}, form);
    image_->onSelect = [this](const std::optional<std::string>& chosen) {
        state_.image = chosen;
        redraw();
    };
    image_->setMinimumWidth(controlWidth);
    rows->addWidget(new ControlRow(qt(EmulatorHostState::imageLabel), image_, form));

    ram_ = numberField(EmulatorHostState::ramLabel, EmulatorHostState::ramPlaceholder, form);
    // The number fields don't redraw, because nothing on screen depends on their text before a
    // request parses it.
    ram_->onTextChanged = [this](const QString& text) { state_.ram = text.toStdString(); };
    rows->addWidget(new ControlRow(qt(EmulatorHostState::ramLabel), ram_, form));
    heap_ = numberField(EmulatorHostState::heapLabel, EmulatorHostState::heapPlaceholder, form);
    heap_->onTextChanged = [this](const QString& text) { state_.heap = text.toStdString(); };
    rows->addWidget(new ControlRow(qt(EmulatorHostState::heapLabel), heap_, form));
    rows->addWidget(new TuneNote(qt(EmulatorHostState::heapNote), false, form));
    cores_ = numberField(EmulatorHostState::coresLabel, EmulatorHostState::coresPlaceholder, form);
    cores_->onTextChanged = [this](const QString& text) { state_.cores = text.toStdString(); };
    rows->addWidget(new ControlRow(qt(EmulatorHostState::coresLabel), cores_, form));

    gpu_ = new PaneOptionsOf<std::optional<EmulatorHostOptions::GPU>>(choices(EmulatorHostState::gpus), form);
    gpu_->onSelect = [this](const std::optional<EmulatorHostOptions::GPU>& chosen) {
        state_.options.gpu = chosen;
        redraw();
    };
    gpu_->setMinimumWidth(controlWidth);
    rows->addWidget(new ControlRow(qt(EmulatorHostState::gpuLabel), gpu_, form));
    snapshots_ = new PaneOptionsOf<std::optional<EmulatorHostOptions::Snapshots>>(
        choices(EmulatorHostState::snapshotChoices), form);
    snapshots_->onSelect = [this](const std::optional<EmulatorHostOptions::Snapshots>& chosen) {
        state_.options.snapshots = chosen;
        redraw();
    };
    snapshots_->setMinimumWidth(controlWidth);
    rows->addWidget(new ControlRow(qt(EmulatorHostState::snapshotsLabel), snapshots_, form));

    for (const EmulatorHostState::Switch& which : EmulatorHostState::switches) {
        auto* toggle = new QCheckBox(form);
        QObject::connect(toggle, &QCheckBox::toggled, this, [this, which](bool on) {
            state_.setFlag(which, on);
            redraw();
        });
        // Kept in the order of EmulatorHostState::switches: redraw() pairs the two lists by index,
        // so a checkbox added elsewhere would show another option's value.
        switches_.push_back(toggle);
        rows->addWidget(new ControlRow(qt(which.title), toggle, form));
    }

    previewButton_ = new PaneButton(qt(EmulatorHostState::previewTitle), PaneButton::Kind::primary, form);
    QObject::connect(previewButton_, &QPushButton::clicked, this, [this] { prepare(); });
    rows->addWidget(previewButton_, 0, Qt::AlignLeft);
    return form;
}

QWidget* EmulatorHostSection::buildReview() {
    auto* review = new QWidget(content_);
    // The column holds the rows, the details toggle and the details, and showReview() adds the
    // confirmation at its end. The rows have nested columns of their own, so they can be emptied
    // without taking the toggle or the flags with them.
    reviewColumn_ = column(review, 6);
    auto* rows = new QWidget(review);
    rowsColumn_ = column(rows, 4);
    reviewColumn_->addWidget(rows);

    detailsToggle_ = disclosureButton(qt(EmulatorHostState::detailsTitle), 11, review);
    QObject::connect(detailsToggle_, &QToolButton::clicked, this, [this] {
        // The choice is kept in the state, so it carries over to the next plan reviewed.
        state_.showDetails = !state_.showDetails;
        redraw();
    });
    reviewColumn_->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    details_ = new QWidget(review);
    auto* detail = column(details_, 4);
    auto* detailRows = new QWidget(details_);
    detailRows_ = column(detailRows, 4);
    detail->addWidget(detailRows);
    flags_ = new QLabel(details_);
    // A QLabel otherwise guesses the format and could read text with angle brackets as markup.
    flags_->setTextFormat(Qt::PlainText);
    flags_->setWordWrap(true);
    // Flags are copied into a terminal: every character of one width, as the shell will show them.
    flags_->setFont(SectionCaption::monospaced(11));
    flags_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail->addWidget(flags_);
    reviewColumn_->addWidget(details_);
    return review;
}

bool EmulatorHostSection::busy() const {
    // Asks about this target only: an operation on another device also triggers a redraw, but
    // doesn't lock this form.
    return fleet_.activity(target_.id).has_value();
}

void EmulatorHostSection::setExpanded(bool expanded) {
    // Without this, a repeated call to open would cancel the image read in progress and start it
    // over.
    if (expanded == state_.expanded) {
        return;
    }
    // The state changes first, so that on closing the redraw() below already finds the plan gone
    // and removes the review.
    state_.setExpanded(expanded);
    // The image list belongs to the open group: read again on every opening, dropped on closing.
    images_.cancel();
    images_ = {};
    if (expanded) {
        // The task runs on the main executor because the coroutine writes the state and redraws;
        // only the folder listing inside it is moved to another thread.
        images_ = MainTask::start(
            fleet_.services().main->executor(),
            [this](std::stop_token stop) { return state_.loadImages(services_, stop, [this] { redraw(); }); },
            "tuned emulator images");
    }
    redraw();
}

void EmulatorHostSection::prepare() {
    // A request started in this turn has not marked itself yet: it is the one that runs.
    if (!state_.canPreview(busy()) || (preparing_ && !preparing_.isFinished())) {
        return;
    }
    // A running request is not cancelled by closing the group: its plan is dropped when it comes.
    preparing_ = MainTask::start(
        fleet_.services().main->executor(),
        [this](std::stop_token stop) {
            // Busy is passed as a function and not as a value, so it can be asked again when the
            // plan arrives.
            return state_.prepare([this] { return busy(); }, services_, stop, [this] { redraw(); });
        },
        "tuned emulator plan");
}

void EmulatorHostSection::showReview() {
    // redraw() runs on every edit; comparing with the plan on screen keeps the rows from being
    // rebuilt each time.
    if (state_.preview == shownPreview_) {
        return;
    }
    shownPreview_ = state_.preview;
    for (QVBoxLayout* rows : {rowsColumn_, detailRows_}) {
        // takeAt() only removes the item from the layout. The widget and the item are separate
        // objects, and both have to be deleted here.
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // With no plan left, emptying the rows is enough: redraw() hides the whole review afterwards,
    // and the flags text is replaced with the next plan.
    if (!shownPreview_) {
        return;
    }
    const EmulatorHostPreview& reviewed = *shownPreview_;
    rowsColumn_->addWidget(new LabeledValueRow(qt(EmulatorHostState::imageLabel), qt(reviewed.image)));
    rowsColumn_->addWidget(new LabeledValueRow(qt(EmulatorHostState::hardwareLabel), qt(reviewed.hardware)));
    for (const auto& [key, value] : EmulatorHostState::configRows(reviewed.plan)) {
        detailRows_->addWidget(new LabeledValueRow(qt(key), qt(value)));
    }
    // A plan that removes nothing gives no value, and then the row is left out instead of standing
    // empty.
    if (std::optional<std::string> omitted = EmulatorHostState::omittedKeys(reviewed.plan)) {
        detailRows_->addWidget(new LabeledValueRow(qt(EmulatorHostState::omitLabel), qt(*omitted)));
    }
    flags_->setText(qt(EmulatorHostState::launchFlags(reviewed.plan)));
    confirm_ = new HudConfirm(
        qt(EmulatorHostState::confirmationMessage(reviewed)), qt(EmulatorHostState::createTitle),
        [this] {
            // Only the plan is dropped: the typed values stay in the state, and the redraw unlocks
            // the form with them still in place.
            state_.cancelReview();
            redraw();
        },
        [this] {
            // The plan is taken out of the state first, so redraw() closes the review while the
            // local copy remains to be handed on. redraw() also retires the confirmation whose
            // callback is running here, which is why that widget is deleted later and not at once.
            std::optional<EmulatorHostPreview> approved = state_.confirm();
            redraw();
            if (approved) {
                fleet_.createTunedEmulator(target_, std::move(*approved));
            }
        },
        review_);
    reviewColumn_->addWidget(confirm_);
}

std::vector<std::pair<QString, QString>> EmulatorHostSection::reviewRows() const {
    std::vector<std::pair<QString, QString>> rows;
    // Reads the rows back from the widgets in the order shown: image, hardware, the changed keys,
    // then the omitted ones. Items that are no label and value row are skipped.
    for (QVBoxLayout* column : {rowsColumn_, detailRows_}) {
        for (int i = 0; i < column->count(); ++i) {
            if (auto* row = dynamic_cast<LabeledValueRow*>(column->itemAt(i)->widget())) {
                rows.emplace_back(row->label(), row->value());
            }
        }
    }
    return rows;
}

void EmulatorHostSection::redraw() {
    // Read once, so the form, the button and the review all follow the same answer in this pass.
    const bool working = busy();
    openLook(disclosure_, state_.expanded);
    content_->setVisible(state_.expanded);

    form_->setEnabled(state_.formEnabled(working));
    previewButton_->setEnabled(state_.canPreview(working));
    profile_->setSelection(state_.profile);
    std::vector<std::pair<std::optional<std::string>, QString>> images;
    for (const auto& [id, title] : state_.imageChoices()) {
        images.emplace_back(id, qt(title));
    }
    // The options are replaced before the selection is set, since a profile change or a finished
    // image read may have altered both.
    image_->setOptions(std::move(images));
    image_->setSelection(state_.image);
    gpu_->setSelection(state_.options.gpu);
    snapshots_->setSelection(state_.options.snapshots);
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        // setChecked() would otherwise emit `toggled`, and the handler would store a fallback as
        // the user's choice. Low-RAM mode shows as on while unset, so the first redraw would
        // already turn it into an explicit true.
        QSignalBlocker quiet(switches_[i]);
        switches_[i]->setChecked(state_.flag(EmulatorHostState::switches[i]));
    }

    error_->setVisible(state_.error.has_value());
    error_->setNote(qt(state_.error.value_or("")), true);
    progress_->setVisible(state_.preparing);

    // Closing the group drops the review at once, whatever the motion of the rest.
    if (state_.preview != shownPreview_) {
        // The confirmation's own buttons may be running this: its removal waits for the loop.
        if (confirm_) {
            // Deletion waits for the event loop, so the old confirmation is hidden and taken out
            // of the review now. Otherwise it would stand beside a new one until then.
            confirm_->hide();
            confirm_->setParent(nullptr);
            confirm_->deleteLater();
            // Cleared so that a later redraw() doesn't reach for a deleted widget; showReview()
            // sets it again only if there is a plan.
            confirm_ = nullptr;
        }
        showReview();
    }
    // This comes after showReview(), which brings `shownPreview_` up to date; earlier it would
    // follow the previous plan.
    review_->setVisible(shownPreview_.has_value());
    // When the device becomes busy during a review, the plan stays readable but its buttons take
    // no clicks.
    review_->setEnabled(state_.reviewEnabled(working));
    openLook(detailsToggle_, state_.showDetails);
    details_->setVisible(state_.showDetails);
}

} // namespace obrisk
