#pragma once

// The "Memory" section of a tuned device: what the app, its other child processes and the device's
// runtime hold now, the runtime's baseline and the change from it, and a "Processes" group listing
// each. It samples every 4 seconds while it is on screen and its pane is the engaged one; a change
// of device, readiness or fleet operation starts the run afresh. While a fleet operation runs on the
// device the values go on, but nothing is compared: the baseline waits and the section says why.
//
//   auto* memory = new TuneMemorySection(tune, services, target, busy,
//                                        paneEngagement(PaneStore::of(model.panes()), ToolPanel::tune),
//                                        parent);
//   memory->setTarget(sameDeviceRefreshed);   // it booted: a settling minute before comparing
//   memory->setBusy("shutting down");
//
// Main thread only.

#include "App/Panels/Tune/Memory/TuneMemory.h"
#include "App/Panels/Tune/TuneParts.h"
#include "App/Panels/Tune/TuneServices.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace obrisk {

class DisclosureButton;
class MemoryValueRow;
class PaneButton;
class TuneNote;

class TuneMemorySection : public QWidget {
public:
    // Without a memory service among `services` nothing is sampled and the values read "Unavailable".
    TuneMemorySection(TuneParts tune, const TuneServices& services, DeviceTarget target,
                      std::optional<std::string> busy, PaneEngagement engagement = {},
                      QWidget* parent = nullptr);
    ~TuneMemorySection() override;

    void setTarget(DeviceTarget target);
    void setBusy(std::optional<std::string> busy);

    const TuneMemory& memory() const { return memory_; }
    // The run sampling now; none while nothing is sampled.
    const std::optional<std::string>& samplingKey() const { return samplingKey_; }

    // 0: the app, 1: its other children, 2: the runtime.
    MemoryValueRow* metricRow(int index) const { return metricRows_.at(static_cast<std::size_t>(index)); }
    MemoryValueRow* baselineRow() const { return baselineRow_; }
    MemoryValueRow* changeRow() const { return changeRow_; }
    PaneButton* baselineButton() const { return baselineButton_; }
    PaneButton* clearButton() const { return clearButton_; }
    TuneNote* waitingNote() const { return waitingNote_; }
    TuneNote* scopeNote() const { return scopeNote_; }
    TuneNote* errorNote() const { return errorNote_; }
    QAbstractButton* processesToggle() const;
    QWidget* processesBox() const { return processesBox_; }
    // The open group's lines as read: each heading, then each process row's text.
    std::vector<QString> processLines() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void render();
    void follow();
    void showProcesses(const std::vector<TuneMemory::ProcessList>& lists);

    TuneParts tune_;
    std::shared_ptr<PerformanceMemory> service_;
    PaneEngagement engagement_;
    TuneMemory memory_;
    std::vector<MemoryValueRow*> metricRows_;
    MemoryValueRow* baselineRow_ = nullptr;
    MemoryValueRow* changeRow_ = nullptr;
    PaneButton* baselineButton_ = nullptr;
    PaneButton* clearButton_ = nullptr;
    TuneNote* waitingNote_ = nullptr;
    TuneNote* scopeNote_ = nullptr;
    TuneNote* errorNote_ = nullptr;
    DisclosureButton* toggle_ = nullptr;
    QWidget* processesBox_ = nullptr;
    QVBoxLayout* processes_ = nullptr;
    std::vector<TuneMemory::ProcessList> shownLists_;
    bool onScreen_ = false;
    std::optional<std::string> samplingKey_;
    MainTask sampling_;
    Subscription engagementWatch_;
};

} // namespace obrisk
