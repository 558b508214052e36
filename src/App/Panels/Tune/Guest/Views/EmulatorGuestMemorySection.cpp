/*
 * Builds the guest memory section and redraws it from the state. Two sets of rows sit under the
 * heading, note and error line: the totals, and the processes inside a disclosure. refresh() feeds
 * both sets from the same report, so they come and go together.
 */
#include "App/Panels/Tune/Guest/Views/EmulatorGuestMemorySection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Panels/Tune/Guest/Views/GuestDisclosure.h"
#include "App/Panels/Tune/Guest/Views/GuestValueRow.h"
#include "App/Panels/Tune/TuneServices.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace obrisk {

namespace {

// The values as the rows take them.
using RowTexts = std::vector<std::pair<QString, QString>>;

RowTexts rowTexts(const std::vector<EmulatorGuestMemoryState::Value>& values) {
    RowTexts texts;
    for (const EmulatorGuestMemoryState::Value& value : values) {
        texts.emplace_back(QString::fromStdString(value.label), QString::fromStdString(value.value));
    }
    return texts;
}

} // namespace

EmulatorGuestMemorySection::EmulatorGuestMemorySection(MainExecutor& main, const TuneServices& services,
                                                       DeviceTarget target, QWidget* parent)
    : GuestSectionView(main.executor(), services.emulators, std::move(target), parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* heading = new QHBoxLayout();
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    heading->addWidget(new PaneSectionTitle(guestText(EmulatorGuestMemoryState::title), this), 0,
                       Qt::AlignVCenter);
    // The stretch keeps the title left and pushes the indicator and button to the right edge.
    heading->addStretch(1);
    heading->addWidget(controls_.progress, 0, Qt::AlignVCenter);
    heading->addWidget(controls_.button, 0, Qt::AlignVCenter);
    column->addLayout(heading);
    column->addWidget(note_);
    column->addWidget(controls_.error);

    valueColumn_ = new QVBoxLayout();
    valueColumn_->setContentsMargins(0, 0, 0, 0);
    valueColumn_->setSpacing(4);
    column->addLayout(valueColumn_);
    processes_ = new GuestDisclosure(guestText(EmulatorGuestMemoryState::processesTitle),
                                     ShellStyle::font(12), ShellStyle::primary(), this);
    column->addWidget(processes_);
    // Last, as it runs refresh() straight away and that needs the value column and the process
    // group. The base constructor couldn't do this, since this override isn't in force there yet.
    follow();
}

void EmulatorGuestMemorySection::refresh() {
    controls_.show(state_.buttonTitle(), state_.reading(), state_.error());

    const auto& report = state_.report();
    // An empty list takes the old rows away, so no stale sizes show while a refresh runs.
    GuestValueRow::replace(values_, valueColumn_, this,
                           report ? rowTexts(EmulatorGuestMemoryState::values(*report)) : RowTexts{});
    // These rows are children of the disclosure's content, so they stay hidden until the group
    // opens.
    GuestValueRow::replace(processRows_, processes_->column(), processes_->content(),
                           report ? rowTexts(EmulatorGuestMemoryState::processes(*report)) : RowTexts{});
    // The group comes with a report, closed, and goes with it.
    if (!report) {
        // A new read drops the old report first and that redraw lands here, so a group left open
        // is closed again by a refresh.
        processes_->setExpanded(false);
    }
    processes_->setVisible(report.has_value());
}

} // namespace obrisk
