#pragma once

// One category of the simulator service catalogue in the services section: a switch that turns the
// whole category off, what that affects, how many of its services are off now, and under
// "Individual services" a choice per launchd label (follow the category, keep it, disable it). Every
// edit goes straight to the section's requested selection.
//
//   auto* row = new TuneServiceCategoryRow(category, parent);
//   row->onRequest = [&](ServiceSelection next) { state.setRequested(std::move(next)); };
//   row->show(state.services(), state.requested(), state.openForChanges());
//
// Main thread only.

#include "App/Panels/Tune/Services/TuneServiceRows.h"
#include "App/Panes/Views/PaneFields.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;

namespace obrisk {

class TuneDisclosure;
class TuneNote;

class TuneServiceCategoryRow : public QWidget {
public:
    using ServiceChoice = TuneServiceChoice;
    using ChoicePicker = PaneOptionsOf<ServiceChoice>;

    TuneServiceCategoryRow(ServiceCategory category, QWidget* parent = nullptr);

    // What the row shows now: the section's status, its selection, and whether edits are allowed.
    void show(const std::optional<ServiceStatus>& services, const ServiceSelection& requested, bool enabled);
    // The selection an edit made.
    std::function<void(ServiceSelection)> onRequest;

    const ServiceCategory& category() const { return category_; }
    // The switch, and its title beside it ("Disable " and the category's name).
    QCheckBox* categorySwitch() const { return switch_; }
    QLabel* switchTitle() const { return title_; }
    TuneNote* impactNote() const { return impact_; }
    TuneNote* offNote() const { return off_; }
    TuneDisclosure* services() const { return group_; }
    // One per label, in the category's order; made when "Individual services" first opens.
    const std::vector<ChoicePicker*>& pickers() const { return pickers_; }

private:
    void makePickers();
    void showChoices();

    ServiceCategory category_;
    ServiceSelection requested_;
    bool enabled_ = false;
    QCheckBox* switch_ = nullptr;
    QLabel* title_ = nullptr;
    TuneNote* impact_ = nullptr;
    TuneNote* off_ = nullptr;
    TuneDisclosure* group_ = nullptr;
    std::vector<ChoicePicker*> pickers_;
};

} // namespace obrisk
