/*
 * Builds the guest CPU block and redraws it from the state. The constructor places the controls
 * the base class made into a disclosure, then starts following the state; from then on each change
 * runs refresh(), which updates the controls and swaps the value rows for those of the current
 * report.
 */
#include "App/Panels/Tune/Guest/Views/EmulatorGuestCPUSection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Panels/Tune/Guest/Views/GuestDisclosure.h"
#include "App/Panels/Tune/TuneServices.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace obrisk {

EmulatorGuestCPUSection::EmulatorGuestCPUSection(MainExecutor& main, const TuneServices& services,
                                                 DeviceTarget target, QWidget* parent)
    : GuestSectionView(main.executor(), services.emulators, std::move(target), parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    disclosure_ = new GuestDisclosure(guestText(EmulatorGuestCPUState::title),
                                      ShellStyle::font(11, QFont::DemiBold), ShellStyle::secondary(), this);
    outer->addWidget(disclosure_);
    QVBoxLayout* column = disclosure_->column();
    // Adding the note and controls to this column moves them from the section to the disclosure's
    // content, so they hide while it is closed.
    column->addWidget(note_);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    buttonRow->addWidget(controls_.button, 0, Qt::AlignVCenter);
    buttonRow->addWidget(controls_.progress, 0, Qt::AlignVCenter);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addWidget(controls_.error);

    rowColumn_ = new QVBoxLayout();
    rowColumn_->setContentsMargins(0, 0, 0, 0);
    rowColumn_->setSpacing(4);
    column->addLayout(rowColumn_);
    // Must come last: it calls refresh() at once, which uses the disclosure and the row column.
    follow();
}

void EmulatorGuestCPUSection::refresh() {
    controls_.show(state_.buttonTitle(), state_.reading(), state_.error());
    std::vector<std::pair<QString, QString>> texts;
    // Without a report the list stays empty and the replace below clears the old rows. A report of
    // eight threads gives six rows: the total and five threads.
    if (const auto& report = state_.report()) {
        texts.emplace_back(guestText(EmulatorGuestCPUState::usedLabel),
                           QString::fromStdString(EmulatorGuestCPUState::used(*report)));
        const QLocale locale;
        for (const EmulatorGuestCPU::Thread& thread : EmulatorGuestCPUState::threads(*report)) {
            // The default locale picks the decimal mark: 12.34 reads 12.3% or 12,3%.
            texts.emplace_back(QString::fromStdString(thread.name),
                               locale.toString(thread.cpuPercent, 'f', 1) + QLatin1Char('%'));
        }
    }
    GuestValueRow::replace(rows_, rowColumn_, disclosure_->content(), texts);
}

} // namespace obrisk
