/*
 * Builds its widgets once and then keeps them in step with one state object: the switches write
 * into the state, and refresh reads it back into visibility, notes and the review strip. The
 * preview button takes a request from the state and runs it as a task on the main executor, whose
 * answer or failure goes back into the state before the next refresh. The strip and its rows are
 * created and removed as the state's preview comes and goes. Applying takes the preview out of the
 * state and passes it to the fleet. The device's inventory entry and activity are looked up again
 * at each of these steps.
 */
#include "App/Panels/Tune/GuestTrim/Views/TuneGuestTrimSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Shared/ToolError.h"
#include "Runtime/MainExecutor.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace {

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A switch of the options, with the title it reads to assistive technology.
QCheckBox* makeSwitch(std::string_view title, bool on, QWidget* parent) {
    auto* box = new QCheckBox(qText(title), parent);
    box->setChecked(on);
    box->setAccessibleName(qText(title));
    return box;
}

} // namespace

TuneGuestTrimSection::TuneGuestTrimSection(TuneParts tune, DeviceTarget target,
                                           std::vector<std::string> packages, std::string settingsKey,
                                           QWidget* parent)
    : TuneGuestTrimSection(tune, std::move(target), std::move(packages), std::move(settingsKey),
                           TuneGuestTrimState::sharedPreviewer(), parent) { }

TuneGuestTrimSection::TuneGuestTrimSection(TuneParts tune, DeviceTarget target,
                                           std::vector<std::string> packages, std::string settingsKey,
                                           TuneGuestTrimState::Previewer preview, QWidget* parent)
    : QWidget(parent), tune_(tune), target_(std::move(target)), offered_(std::move(packages)),
      settingsKey_(std::move(settingsKey)), previewer_(std::move(preview)) {
    // The widgets have to exist before the observer is registered, because refresh uses most of
    // them without a null check.
    build();
    watches_.push_back(tune_.fleet.busy.observe([this](const auto&) { refresh(); }));
    refresh();
}

TuneGuestTrimSection::~TuneGuestTrimSection() {
    // The observer captures this section, so it is dropped before anything else is taken down.
    watches_.clear();
    // A preview still on its way is for nobody now.
    preparing_.cancel();
}

void TuneGuestTrimSection::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new PaneSectionTitle(qText(TuneGuestTrimState::title), this));

    options_ = new QWidget(this);
    auto* options = new QVBoxLayout(options_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(4);

    std::vector<std::pair<GuestTrimState::CachedProcesses, QString>> choices;
    for (const auto& [limit, label] : TuneGuestTrimState::cachedChoices) {
        choices.emplace_back(limit, qText(label));
    }
    cached_ = new PaneOptionsOf<GuestTrimState::CachedProcesses>(std::move(choices), options_);
    cached_->setSelection(state_.options.cachedProcesses);
    // As wide as its widest choice, so the row does not jump when the choice changes (and a short
    // value is never cut to an ellipsis).
    QFontMetrics metrics(ShellStyle::font(12));
    int widest = 0;
    for (const auto& [limit, label] : TuneGuestTrimState::cachedChoices) {
        widest = std::max(widest, metrics.horizontalAdvance(qText(label)));
    }
    // A widest choice of 80 gives a minimum of 124.
    cached_->setMinimumWidth(widest + 44);
    // Assigned after the initial selection is set, so that setting it cannot write back into the
    // state.
    cached_->onSelect = [this](const GuestTrimState::CachedProcesses& limit) {
        state_.options.cachedProcesses = limit;
    };
    options->addWidget(new ControlRow(qText(TuneGuestTrimState::cachedTitle), cached_, options_));
    options->addWidget(new TuneNote(qText(TuneGuestTrimState::cachedNote), false, options_));

    keepAnimations_ =
        makeSwitch(TuneGuestTrimState::keepAnimationsTitle, state_.options.keepAnimations, options_);
    QObject::connect(keepAnimations_, &QCheckBox::toggled, this,
                     [this](bool on) { state_.options.keepAnimations = on; });
    options->addSpacing(2);
    options->addWidget(keepAnimations_);

    for (const TuneGuestTrimState::ServiceSwitch& service : TuneGuestTrimState::serviceSwitches) {
        QCheckBox* box = makeSwitch(service.title, state_.isOn(service.service), options_);
        // The service is copied into the slot, so each box writes its own option. With this
        // section as the context object, the connection ends when the section does.
        QObject::connect(box, &QCheckBox::toggled, this,
                         [this, which = service.service](bool on) { state_.setService(which, on); });
        options->addSpacing(2);
        options->addWidget(box);
        options->addWidget(new TuneNote(qText(service.note), false, options_));
        services_.push_back(box);
    }

    // The packages stay folded away until asked for: most people leave them all to the trim.
    packagesDisclosure_ = new QToolButton(options_);
    packagesDisclosure_->setText(qText(TuneGuestTrimState::packagesTitle));
    packagesDisclosure_->setAutoRaise(true);
    packagesDisclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    packagesDisclosure_->setArrowType(Qt::RightArrow);
    packagesDisclosure_->setAccessibleName(qText(TuneGuestTrimState::packagesTitle));
    options->addSpacing(2);
    options->addWidget(packagesDisclosure_, 0, Qt::AlignLeft);
    packageBox_ = new QWidget(options_);
    auto* packageColumn = new QVBoxLayout(packageBox_);
    packageColumn->setContentsMargins(18, 0, 0, 0);
    packageColumn->setSpacing(2);
    for (const std::string& package : offered_) {
        QCheckBox* box = makeSwitch(package, state_.keeps(package), packageBox_);
        // The slot keeps its own copy of the package name and does not depend on the list staying
        // as it is.
        QObject::connect(box, &QCheckBox::toggled, this,
                         [this, package](bool on) { state_.setKeep(package, on); });
        packageColumn->addWidget(box);
        packageSwitches_.push_back(box);
    }
    packageBox_->setVisible(false);
    QObject::connect(packagesDisclosure_, &QToolButton::clicked, this, [this] {
        // Asks whether the box would show if the section did. A plain visibility test would be
        // false whenever the section itself is hidden, and the toggle would then only ever open.
        const bool open = !packageBox_->isVisibleTo(this);
        packagesDisclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        packageBox_->setVisible(open);
    });
    options->addWidget(packageBox_);

    previewButton_ =
        new PaneButton(qText(TuneGuestTrimState::previewTitle), PaneButton::Kind::secondary, options_);
    QObject::connect(previewButton_, &QPushButton::clicked, this, [this] { preparePreview(); });
    options->addSpacing(4);
    options->addWidget(previewButton_, 0, Qt::AlignLeft);
    column->addWidget(options_);

    // Created empty; refresh fills in the text and decides whether the note shows.
    errorNote_ = new TuneNote(QString(), true, this);
    column->addWidget(errorNote_);

    progress_ = new QWidget(this);
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressRow->addWidget(new ProgressRing(12, progress_), 0, Qt::AlignVCenter);
    auto* reading = new QLabel(qText(TuneGuestTrimState::reading), progress_);
    reading->setFont(ShellStyle::font(11));
    colourText(reading, ShellStyle::secondary());
    progressRow->addWidget(reading, 0, Qt::AlignVCenter);
    progressRow->addStretch(1);
    column->addWidget(progress_);

    // A lasting container with nothing in it yet: showPreview puts the strip and the rows here for
    // each review and takes them out afterwards.
    previewBox_ = new QWidget(this);
    auto* previewColumn = new QVBoxLayout(previewBox_);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(6);
    column->addWidget(previewBox_);

    messageNote_ = new TuneNote(QString(), false, this);
    column->addWidget(messageNote_);
    // Room the host gives beyond the wrapped notes' height stays below the section.
    column->addStretch(1);
}

std::optional<DeviceTarget> TuneGuestTrimSection::current() const {
    // The list is held in a local because the search result points into it; what is returned is a
    // copy that outlives it.
    const std::vector<DeviceTarget> targets = tune_.inventory.targets.get();
    auto found = std::find_if(targets.begin(), targets.end(),
                              [&](const DeviceTarget& row) { return row.id == target_.id; });
    return found == targets.end() ? std::nullopt : std::optional<DeviceTarget>(*found);
}

bool TuneGuestTrimSection::busy() const {
    return tune_.fleet.activity(target_.id).has_value();
}

void TuneGuestTrimSection::setSettingsKey(std::string settingsKey) {
    // The same key given again changes nothing, so a host may repeat it without dismissing a
    // review.
    if (settingsKey == settingsKey_) {
        return;
    }
    settingsKey_ = std::move(settingsKey);
    state_.settingsKeyChanged();
    refresh();
}

void TuneGuestTrimSection::preparePreview() {
    // A refusal leaves the state untouched, so there is nothing to redraw. A request that is
    // granted has already been marked as running.
    std::optional<TuneGuestTrimState::Request> request = state_.begin(current(), busy());
    if (!request) {
        return;
    }
    // Redrawn before the task starts, so the progress row shows and the options are disabled while
    // the guest is read.
    refresh();
    // The state refuses a request while another is unanswered, so this assignment does not replace
    // a task whose answer is still due.
    preparing_ = MainTask::start(
        tune_.main.executor(),
        [this, request = *request, previewer = previewer_](std::stop_token stop) {
            return prepare(this, request, previewer, stop);
        },
        "guest trim preview");
}

// Static, with its parameters by value, so the coroutine frame owns the request and the previewer.
// The view is a bare pointer that may outlive its section during the wait, so nothing may touch it
// between the wait and the stop check.
boost::asio::awaitable<void> TuneGuestTrimSection::prepare(TuneGuestTrimSection* view,
                                                           TuneGuestTrimState::Request request,
                                                           TuneGuestTrimState::Previewer previewer,
                                                           std::stop_token stop) {
    std::optional<GuestTrimState::Preview> answer;
    // The failure is kept here rather than reported from the catch block, so that the one stop
    // check below comes before both outcomes.
    std::exception_ptr failure;
    try {
        answer =
            co_await previewer(std::move(request.avd), std::move(request.serial), std::move(request.options));
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled only when the section goes away: then there is nothing left to write to.
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        view->state_.fail(ToolError::describe(failure));
    } else {
        // Without a failure the wait has returned, so the answer is set. The device and its
        // activity are read now, after the wait, because either may have changed since the
        // request.
        view->state_.finish(std::move(*answer), view->current(), view->busy());
    }
    view->refresh();
}

void TuneGuestTrimSection::apply() {
    // This ends the review even when the device is busy, in which case nothing comes back and
    // nothing is applied.
    std::optional<GuestTrimState::Preview> approved = state_.apply(busy());
    // The preview has already left the state, so this removes the strip before the fleet is
    // called; the approved copy is not affected.
    refresh();
    if (approved) {
        // A device that has left the inventory is passed on as the target given at construction.
        tune_.fleet.applyGuestTrim(current().value_or(target_), std::move(*approved));
    }
}

// Removes the review on show, if there is one, and then builds a new one if the state holds a
// preview. It therefore serves for opening and for closing, and refresh calls it when the two
// disagree.
void TuneGuestTrimSection::showPreview() {
    // The strip and the rows are created and dropped together, so this one test covers both.
    if (confirm_) {
        // Deleted later: Cancel and Apply end the review from inside the strip's own click.
        confirm_->hide();
        confirm_->deleteLater();
        // The deletion waits for the event loop, so the pointer is cleared now; refresh reads it
        // to tell whether a strip is up.
        confirm_ = nullptr;
        previewRows_->hide();
        previewRows_->deleteLater();
        previewRows_ = nullptr;
    }
    if (!state_.preview) {
        return;
    }
    const GuestTrimState::Preview& preview = *state_.preview;
    confirm_ = new HudConfirm(
        QString::fromStdString(TuneGuestTrimState::confirmation(preview, target_.name)),
        qText(TuneGuestTrimState::applyTitle),
        [this] {
            // The state is cleared first, because refresh closes the strip only once it finds no
            // preview behind it.
            state_.cancel();
            refresh();
        },
        [this] { apply(); }, previewBox_);
    previewBox_->layout()->addWidget(confirm_);

    previewRows_ = new QWidget(previewBox_);
    auto* grid = new QGridLayout(previewRows_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    int line = 0;
    for (const TuneGuestTrimState::Row& row : TuneGuestTrimState::rows(preview.plan)) {
        auto* label = new QLabel(QString::fromStdString(row.label), previewRows_);
        auto* value = new QLabel(QString::fromStdString(row.value), previewRows_);
        for (QLabel* cell : {label, value}) {
            cell->setFont(ShellStyle::font(11));
            // Keys and values can come from the guest, so they are shown as written and not
            // interpreted as markup.
            cell->setTextFormat(Qt::PlainText);
        }
        value->setWordWrap(true);
        grid->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, line, 1, Qt::AlignLeft | Qt::AlignTop);
        ++line;
    }
    // The value column takes the spare width, which gives its wrapped text the most room.
    grid->setColumnStretch(1, 1);
    previewBox_->layout()->addWidget(previewRows_);
}

// Reads the texts back from the labels on show rather than from the plan, so it reports what the
// person sees. With no review open it is empty.
std::vector<std::pair<QString, QString>> TuneGuestTrimSection::previewRows() const {
    std::vector<std::pair<QString, QString>> rows;
    if (!previewRows_) {
        return rows;
    }
    // The cast holds because showPreview gives this widget a grid layout and no other kind.
    auto* grid = static_cast<QGridLayout*>(previewRows_->layout());
    for (int line = 0; line < grid->rowCount(); ++line) {
        // An empty cell has no item, so it is tested before its widget is asked for; a line
        // without both labels is left out.
        auto* label = grid->itemAtPosition(line, 0)
                          ? qobject_cast<QLabel*>(grid->itemAtPosition(line, 0)->widget())
                          : nullptr;
        auto* value = grid->itemAtPosition(line, 1)
                          ? qobject_cast<QLabel*>(grid->itemAtPosition(line, 1)->widget())
                          : nullptr;
        if (label && value) {
            rows.emplace_back(label->text(), value->text());
        }
    }
    return rows;
}

void TuneGuestTrimSection::refresh() {
    // Rebuilt only when the strip and the preview disagree, so a refresh for another reason, such
    // as a change in fleet activity, leaves an open strip and its rows in place.
    if ((confirm_ != nullptr) != state_.preview.has_value()) {
        showPreview();
    }
    options_->setEnabled(state_.optionsEnabled(busy()));
    errorNote_->setNote(QString::fromStdString(state_.error.value_or("")), true);
    errorNote_->setVisible(state_.error.has_value());
    progress_->setVisible(state_.preparing);
    previewBox_->setVisible(state_.preview.has_value());
    messageNote_->setNote(QString::fromStdString(state_.message.value_or("")), false);
    messageNote_->setVisible(state_.message.has_value());
}

} // namespace obrisk
