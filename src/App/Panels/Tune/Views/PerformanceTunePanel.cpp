/*
 * Keeps a device picker and the view of the tuned device in step with the model. A choice in the
 * picker only sets the tune target's id; the watch on that id then calls refresh(), which fills
 * the picker and updates or replaces the view. Changes of the inventory and of the shown device
 * take the same path.
 */
#include "App/Panels/Tune/Views/PerformanceTunePanel.h"

#include "App/Kit/WidgetMotion.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Inventory/PanelGates.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/Tune/TunePanel.h"
#include "App/Panels/Tune/Views/DeviceTuneView.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"

#include <QVBoxLayout>

namespace obrisk {

namespace {

QString qt(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

PerformanceTunePanel::PerformanceTunePanel(TuneParts tune, TuneServices services, PaneEngagement engagement,
                                           QWidget* parent)
    : QWidget(parent), tune_(tune), services_(std::move(services)), engagement_(std::move(engagement)) {
    QFont font = this->font();
    // Set on the panel itself, so child widgets without a font of their own inherit it.
    font.setPixelSize(12);
    setFont(font);
    // The sections of one device can be far taller than a card: the column scrolls inside it, never
    // taller than what it holds.
    auto* content = new QWidget(this);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(14, 0, 14, 14);
    column_->setSpacing(14);

    empty_ =
        new HudEmpty(qt(TunePanel::symbol), qt(TunePanel::emptyTitle), std::nullopt, std::nullopt, content);
    column_->addWidget(empty_);

    picker_ = new QWidget(content);
    auto* picker = new QVBoxLayout(picker_);
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(5);
    picker->addWidget(new PaneSectionTitle(qt(TunePanel::deviceTitle), picker_));
    options_ = new PaneOptionsOf<std::string>({}, picker_);
    options_->setAccessibleLabel(qt(TunePanel::pickerLabel));
    options_->onSelect = [this](const std::string& id) { tune_.gates.setTuneTargetID(id); };
    picker->addWidget(options_, 0, Qt::AlignLeft);
    column_->addWidget(picker_);
    // The stretch stays last and takes up spare height, which keeps the picker and the view at the
    // top.
    column_->addStretch(1);
    HudBox::fill(*this, content);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tune_.inventory.targets.observe(changed));
    watches_.push_back(tune_.gates.tuneTargetID.observe(changed));
    watches_.push_back(tune_.shown.selectedID.observe(changed));
    refresh();
}

PerformanceTunePanel::~PerformanceTunePanel() {
    // Stops further calls of refresh() before the members it uses are destroyed.
    watches_.clear();
}

std::vector<std::pair<std::string, std::string>>
PerformanceTunePanel::options(const std::vector<DeviceTarget>& targets) {
    return TunePanel::options(targets);
}

void PerformanceTunePanel::refresh() {
    const std::optional<DeviceTarget> tuned = tune_.gates.tuneTarget();
    empty_->setVisible(!tuned);
    picker_->setVisible(tuned.has_value());
    if (!tuned) {
        // The motion works on view_, so it goes before the widget does.
        entrance_.reset();
        delete view_;
        view_ = nullptr;
        return;
    }
    std::vector<std::pair<std::string, QString>> choices;
    for (auto& [id, label] : options(tune_.gates.tunableTargets())) {
        choices.emplace_back(id, QString::fromStdString(label));
    }
    // The choices go in before the selection, so that the tuned id is among them when it is
    // selected.
    options_->setOptions(std::move(choices));
    options_->setSelection(tuned->id);

    // The id alone decides: the same device with a new state, such as booted after shut down,
    // keeps its view and what its sections have loaded.
    if (view_ && view_->target().id == tuned->id) {
        view_->setTarget(*tuned);
        return;
    }
    // Another device: a fresh view, so that nothing of the last device's sections carries over. The
    // old one goes at once and the new one fades in.
    entrance_.reset();
    delete view_;
    // The parent is the scrolled content widget, the one that column_ lays out.
    view_ = new DeviceTuneView(tune_, services_, *tuned, engagement_, picker_->parentWidget());
    // Hidden before it joins the layout, so that it doesn't show at full strength before the fade
    // begins.
    view_->hide();
    // The empty state is at 0 and the picker at 1, so the view goes in at 2, ahead of the stretch.
    column_->insertWidget(column_->indexOf(picker_) + 1, view_);
    entrance_ = std::make_unique<WidgetMotion>(view_, StageMotion::gentle, StageMotion::fade);
    entrance_->setShown(true);
}

} // namespace obrisk
