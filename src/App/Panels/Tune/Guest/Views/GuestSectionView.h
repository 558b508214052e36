#pragma once

// What the guest CPU and guest memory sections share as widgets: the section's state, which reads
// the guest when the person asks, its note, and its read controls (button, indicator, failure line).
// A section places them in its own layout and draws its report in refresh(), which runs once built
// and again at each change of the state.
//
//   class EmulatorGuestCPUSection : public GuestSectionView<EmulatorGuestCPUState> { ... };
//
// Main thread only.

#include "App/Panels/Tune/Guest/GuestReadState.h"
#include "App/Panels/Tune/Guest/Views/GuestReadControls.h"
#include "App/Panels/Tune/Guest/Views/GuestValueRow.h"
#include "App/Panes/Views/PaneSections.h"

#include <QWidget>

namespace obrisk {

template <class State>
class GuestSectionView : public QWidget {
public:
    // The same device as the inventory reads it now: the next read takes it.
    void setTarget(DeviceTarget target) { state_.setTarget(std::move(target)); }
    const State& state() const { return state_; }

    TuneNote* note() const { return note_; }
    PaneButton* readButton() const { return controls_.button; }
    ProgressRing* progress() const { return controls_.progress; }
    TuneNote* errorLine() const { return controls_.error; }

protected:
    GuestSectionView(Executor main, std::shared_ptr<EmulatorPerformance> service, DeviceTarget target,
                     QWidget* parent)
        : QWidget(parent), state_(std::move(main), std::move(service), std::move(target)),
          controls_(this, State::readingLabel, [this] { state_.read(); }),
          note_(new TuneNote(guestText(State::note), false, this)) { }
    ~GuestSectionView() override { watch_.reset(); }

    // Draws the state now and at each change; the section calls it once its layout stands.
    void follow() {
        watch_ = state_.revision.observe([this](std::uint64_t) { refresh(); });
        refresh();
    }
    virtual void refresh() = 0;

    State state_;
    GuestReadControls controls_;
    TuneNote* note_ = nullptr;

private:
    Subscription watch_;
};

} // namespace obrisk
