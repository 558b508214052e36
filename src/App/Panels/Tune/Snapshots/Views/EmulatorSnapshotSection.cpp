#include "App/Panels/Tune/Snapshots/Views/EmulatorSnapshotSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrisk {

namespace {

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

EmulatorSnapshotSection::EmulatorSnapshotSection(DeviceTarget target, FleetTool& fleet, QWidget* parent)
    : EmulatorSnapshotSection(std::move(target), fleet, EmulatorSnapshotState::Listing::standard(), parent) {
}

EmulatorSnapshotSection::EmulatorSnapshotSection(DeviceTarget target, FleetTool& fleet,
                                                 EmulatorSnapshotState::Listing listing, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), fleet_(fleet), listing_(std::move(listing)) {
    build();
    watches_.push_back(fleet_.busy.observe([this](const auto&) {
        follow();
        refresh();
    }));
    follow();
    refresh();
}

EmulatorSnapshotSection::~EmulatorSnapshotSection() {
    watches_.clear();
    listingTask_.cancel();
}

void EmulatorSnapshotSection::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    disclosure_ = new QToolButton(this);
    disclosure_->setText(qText(EmulatorSnapshotState::title));
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setFont(ShellStyle::font(11, QFont::DemiBold));
    disclosure_->setAccessibleName(qText(EmulatorSnapshotState::title));
    QObject::connect(disclosure_, &QToolButton::clicked, this, [this] { setExpanded(!state_.expanded); });
    column->addWidget(disclosure_, 0, Qt::AlignLeft);

    content_ = new QWidget(this);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);

    saveRow_ = new QWidget(content_);
    auto* saveRow = new QHBoxLayout(saveRow_);
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setSpacing(6);
    nameField_ = new PaneField({.placeholder = qText(EmulatorSnapshotState::namePlaceholder)}, saveRow_);
    nameField_->onTextChanged = [this](const QString& text) {
        state_.name = text.toStdString();
        refresh();
    };
    saveRow->addWidget(nameField_, 1);
    saveButton_ =
        new PaneButton(qText(EmulatorSnapshotState::saveTitle), PaneButton::Kind::secondary, saveRow_);
    QObject::connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    saveRow->addWidget(saveButton_);
    saveRow_->setVisible(!stopped());
    content->addWidget(saveRow_);

    errorLine_ = new TuneNote(QString(), true, content_);
    content->addWidget(errorLine_);
    emptyNote_ = new TuneNote(qText(EmulatorSnapshotState::noBootable), false, content_);
    content->addWidget(emptyNote_);

    rowColumn_ = new QVBoxLayout();
    rowColumn_->setContentsMargins(0, 0, 0, 0);
    rowColumn_->setSpacing(4);
    content->addLayout(rowColumn_);
    column->addWidget(content_);
    column->addStretch(1);
}

bool EmulatorSnapshotSection::busy() const {
    return fleet_.activity(target_.id).has_value();
}

bool EmulatorSnapshotSection::listingKey() const {
    return listingKey_.value_or(false);
}

void EmulatorSnapshotSection::setExpanded(bool expanded) {
    if (state_.expanded == expanded) {
        return;
    }
    state_.expanded = expanded;
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    follow();
    refresh();
}

void EmulatorSnapshotSection::follow() {
    const bool working = busy();
    const bool key = state_.expanded && !working;
    if (listingKey_ == key) {
        return;
    }
    listingKey_ = key;
    listingTask_.cancel();
    listingTask_ = {};
    if (!state_.beginListing(working)) {
        return;
    }
    listingTask_ = MainTask::start(
        fleet_.mainExecutor().executor(),
        [this, target = target_, listing = listing_](std::stop_token stop) {
            return list(this, target, listing, stop);
        },
        "snapshot listing");
}

boost::asio::awaitable<void> EmulatorSnapshotSection::list(EmulatorSnapshotSection* view, DeviceTarget target,
                                                           EmulatorSnapshotState::Listing listing,
                                                           std::stop_token stop) {
    co_await view->state_.read(std::move(target), std::move(listing), stop);
    // A cancelled run belongs to a key (or a section) that is gone.
    if (!stop.stop_requested()) {
        view->refresh();
    }
}

void EmulatorSnapshotSection::save() {
    if (std::optional<std::string> name = state_.saveName()) {
        fleet_.changeEmulatorSnapshot(target_, EmulatorSnapshots::Action::save, std::move(*name));
    }
}

void EmulatorSnapshotSection::rebuildRows() {
    for (QWidget* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    rowButtons_.clear();
    shownItems_ = state_.items;
    if (!state_.items) {
        return;
    }
    for (const EmulatorSnapshotState::Item& item : *state_.items) {
        auto* row = new QWidget(content_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* name = new QLabel(QString::fromStdString(item.name), row);
        name->setTextFormat(Qt::PlainText);
        name->setFont(ShellStyle::font(12));
        line->addWidget(name, 0, Qt::AlignVCenter);
        line->addStretch(1);
        std::vector<PaneButton*> buttons;
        for (const EmulatorSnapshotState::Button& button : EmulatorSnapshotState::buttons(item, stopped())) {
            auto kind = button.action == EmulatorSnapshots::Action::remove ? PaneButton::Kind::destructive
                                                                           : PaneButton::Kind::secondary;
            auto* pressable = new PaneButton(QString::fromStdString(button.title), kind, row);
            pressable->setAccessibleName(QString::fromStdString(button.accessibleName));
            QObject::connect(pressable, &QPushButton::clicked, this, [this, item, action = button.action] {
                state_.ask(item, action);
                refresh();
            });
            line->addWidget(pressable, 0, Qt::AlignVCenter);
            buttons.push_back(pressable);
        }
        rowColumn_->addWidget(row);
        rows_.push_back(row);
        rowButtons_.push_back(std::move(buttons));
    }
}

void EmulatorSnapshotSection::showConfirmation() {
    if (confirm_) {
        // Deleted later: Cancel and the confirm button end the question from inside its own click.
        confirm_->hide();
        confirm_->deleteLater();
        confirm_ = nullptr;
    }
    shownConfirmation_ = state_.confirmation;
    if (!state_.confirmation) {
        return;
    }
    const EmulatorSnapshotState::Confirmation& asked = *state_.confirmation;
    confirm_ = new HudConfirm(
        QString::fromStdString(EmulatorSnapshotState::message(asked, stopped())),
        qText(EmulatorSnapshotState::actionTitle(asked, stopped())),
        [this] {
            state_.confirmation.reset();
            refresh();
        },
        [this] {
            state_.confirm(fleet_, target_);
            refresh();
        },
        content_);
    content_->layout()->addWidget(confirm_);
}

void EmulatorSnapshotSection::refresh() {
    if (shownItems_ != state_.items) {
        rebuildRows();
    }
    if (shownConfirmation_ != state_.confirmation) {
        showConfirmation();
    }
    content_->setVisible(state_.expanded);
    content_->setEnabled(!busy());
    if (nameField_->text().toStdString() != state_.name) {
        nameField_->setText(QString::fromStdString(state_.name));
    }
    saveButton_->setEnabled(state_.canSave());
    errorLine_->setNote(QString::fromStdString(state_.error.value_or("")), true);
    errorLine_->setVisible(state_.error.has_value());
    emptyNote_->setVisible(stopped() && state_.items && state_.items->empty());
    for (QWidget* row : rows_) {
        row->setEnabled(!state_.confirmation);
    }
}

} // namespace obrisk
