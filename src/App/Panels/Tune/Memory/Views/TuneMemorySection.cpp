/*
 * Shows the state of one TuneMemory in a column of rows, notes and buttons, and runs the task that
 * samples into it. Changes of target, fleet operation, visibility or engagement go through
 * refresh(), which redraws first and then lets follow() decide whether the sampling run stays,
 * stops or is replaced. The run itself and the buttons change only what is shown, so they call
 * render() alone. The widgets keep no memory values of their own apart from the last process
 * lists, held to avoid needless rebuilding.
 */
#include "App/Panels/Tune/Memory/Views/TuneMemorySection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panels/Tune/Memory/Views/DisclosureButton.h"
#include "App/Panels/Tune/Memory/Views/MemoryValueRow.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace obrisk {

namespace tuneMemorySectionDetail {

// Passes the length along because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tuneMemorySectionDetail

using tuneMemorySectionDetail::qt;

TuneMemorySection::TuneMemorySection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                                     std::optional<std::string> busy, PaneEngagement engagement,
                                     QWidget* parent)
    : QWidget(parent), tune_(tune), service_(services.memory), engagement_(std::move(engagement)),
      memory_(tune.clock, std::move(target), std::move(busy)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new PaneSectionTitle(qt(TuneMemory::title), this));
    // One row for each entry of TuneMemory::metrics(), in its order; render() indexes these rows
    // by metric, so a fourth metric would need a fourth row here.
    for (int i = 0; i < 3; ++i) {
        metricRows_.push_back(new MemoryValueRow(12, this));
        column->addWidget(metricRows_.back());
    }
    baselineRow_ = new MemoryValueRow(12, this);
    column->addWidget(baselineRow_);
    changeRow_ = new MemoryValueRow(12, this);
    column->addWidget(changeRow_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 2, 0, 2);
    buttons->setSpacing(6);
    baselineButton_ = new PaneButton(qt(TuneMemory::setBaselineTitle), PaneButton::Kind::secondary, this);
    QObject::connect(baselineButton_, &QPushButton::clicked, this, [this] {
        memory_.setBaseline();
        render();
    });
    buttons->addWidget(baselineButton_);
    clearButton_ = new PaneButton(qt(TuneMemory::clearTitle), PaneButton::Kind::plain, this);
    QObject::connect(clearButton_, &QPushButton::clicked, this, [this] {
        memory_.clearBaseline();
        render();
    });
    buttons->addWidget(clearButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    waitingNote_ = new TuneNote(qt(TuneMemory::waitingNote), false, this);
    column->addWidget(waitingNote_);
    scopeNote_ = new TuneNote(qt(TuneMemory::scopeNote), false, this);
    column->addWidget(scopeNote_);
    // A failed sample is explained, not alarmed about: the next one follows on its own.
    errorNote_ = new TuneNote(QString(), false, this);
    column->addWidget(errorNote_);

    toggle_ = new DisclosureButton(qt(TuneMemory::processesTitle), this);
    QObject::connect(toggle_, &QAbstractButton::toggled, this, [this](bool open) {
        memory_.setShowProcesses(open);
        render();
    });
    column->addWidget(toggle_);
    processesBox_ = new QWidget(this);
    processes_ = new QVBoxLayout(processesBox_);
    processes_->setContentsMargins(16, 0, 0, 0);
    processes_->setSpacing(3);
    column->addWidget(processesBox_);
    // Given more height than it needs, the section keeps its rows together at the top.
    column->addStretch(1);

    // Comes after all widgets exist, since refresh() touches them. The section is not yet shown,
    // so this first refresh() fills the rows but starts no sampling; showEvent() does that.
    engagementWatch_ = engagement_.observe([this] { refresh(); });
    refresh();
}

// Both the engagement callback and the sampling run hold `this`. The subscription goes first, so
// that no engagement change can start another run once sampling is cancelled.
TuneMemorySection::~TuneMemorySection() {
    engagementWatch_ = {};
    sampling_.cancel();
}

void TuneMemorySection::setTarget(DeviceTarget target) {
    memory_.setTarget(std::move(target));
    refresh();
}

void TuneMemorySection::setBusy(std::optional<std::string> busy) {
    memory_.setBusy(std::move(busy));
    refresh();
}

QAbstractButton* TuneMemorySection::processesToggle() const {
    return toggle_;
}

std::vector<QString> TuneMemorySection::processLines() const {
    std::vector<QString> lines;
    // Asks whether the box would show if the section did, so an open group gives its lines even
    // while the section itself is off screen.
    if (!processesBox_->isVisibleTo(this)) {
        return lines;
    }
    for (int i = 0; i < processes_->count(); ++i) {
        QWidget* line = processes_->itemAt(i)->widget();
        if (auto* row = dynamic_cast<MemoryValueRow*>(line)) {
            lines.push_back(row->text());
        } else if (auto* heading = dynamic_cast<QLabel*>(line)) {
            lines.push_back(heading->text());
        }
    }
    return lines;
}

void TuneMemorySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen_ = true;
    refresh();
}

void TuneMemorySection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen_ = false;
    refresh();
}

void TuneMemorySection::refresh() {
    render();
    follow();
}

// Brings every widget in line with memory_ and changes nothing in it, so it may be called at any
// time and repeatedly.
void TuneMemorySection::render() {
    const std::vector<TuneMemory::Metric> metrics = memory_.metrics();
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        metricRows_[i]->setMetric(metrics[i]);
    }
    const std::optional<TuneMemory::Metric> baseline = memory_.baselineMetric();
    baselineRow_->setVisible(baseline.has_value());
    if (baseline) {
        baselineRow_->setMetric(*baseline);
    }
    const std::optional<std::string> change = memory_.change();
    changeRow_->setVisible(change.has_value());
    if (change) {
        changeRow_->setValue(qt(TuneMemory::changeLabel), QString::fromStdString(*change), true);
    }
    baselineButton_->setText(qt(memory_.baselineButton()));
    baselineButton_->setEnabled(memory_.comparisonFootprint().has_value());
    clearButton_->setVisible(baseline.has_value());
    waitingNote_->setVisible(memory_.waiting());
    const std::optional<std::string>& failure = memory_.memoryError();
    errorNote_->setNote(QString::fromStdString(failure.value_or("")), false);
    errorNote_->setVisible(failure.has_value());
    {
        // Without the blocker, a changed check state would emit toggled(), whose handler calls
        // render() again from inside this one.
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(memory_.showProcesses());
    }
    processesBox_->setVisible(memory_.showProcesses());
    if (memory_.showProcesses()) {
        showProcesses(memory_.processLists());
    }
}

// Rebuilds the rows only when the lists differ from those shown, so a sample with equal readings
// leaves the widgets alone. An empty layout is always filled, even if the lists equal the initial
// shownLists_.
void TuneMemorySection::showProcesses(const std::vector<TuneMemory::ProcessList>& lists) {
    if (lists == shownLists_ && processes_->count() > 0) {
        return;
    }
    shownLists_ = lists;
    // takeAt() hands over the layout item but not its widget, which still belongs to
    // processesBox_; both have to be deleted here. It returns null once the layout is empty, which
    // ends the loop.
    while (QLayoutItem* item = processes_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const TuneMemory::ProcessList& list : lists) {
        auto* heading = new QLabel(QString::fromStdString(list.heading), processesBox_);
        heading->setFont(ShellStyle::font(11, QFont::DemiBold));
        colourText(heading, ShellStyle::primary());
        processes_->addWidget(heading);
        for (const PerformanceMemory::Process& process : list.processes) {
            auto* row = new MemoryValueRow(11, processesBox_);
            // The missing count stays 0 because the row stands for a single process: without a
            // footprint its value already says so.
            row->setMetric({process.name, process.bytes, 0});
            processes_->addWidget(row);
        }
    }
}

// Matches the sampling run to the key wanted now, which is none without a service, off screen or
// while not engaged. An equal key leaves the run and its window of readings untouched, so a
// refreshed target with the same ID and readiness costs nothing. A fleet operation that starts
// changes the key and so replaces the run; hiding the section clears the key and only stops it.
void TuneMemorySection::follow() {
    // A collapsed card hides its content: on screen stands for expanded.
    std::optional<std::string> key;
    if (service_ && onScreen_ && engagement_.engaged()) {
        key = memory_.memoryKey();
    }
    if (key == samplingKey_) {
        return;
    }
    samplingKey_ = key;
    // The old run is told to stop before the new one starts; observe() writes nothing after its
    // stop, so a late sample cannot mix into the new run.
    sampling_.cancel();
    sampling_ = {};
    if (key) {
        sampling_ = MainTask::start(
            tune_.main.executor(),
            [this, service = service_](std::stop_token stop) {
                // render() suffices after a sample, because a sample alters no part of the key.
                return memory_.observe(service, stop, [this] { render(); });
            },
            "tune memory section");
    }
}

} // namespace obrisk
