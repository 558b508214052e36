#pragma once

// What a guest section reads with: its read button, the small indicator that turns while a read runs
// (named for assistive technology) and the red line of the last failure. The section places them;
// they show its state as it is: the button waits while a read runs.
//
//   GuestReadControls controls(this, EmulatorGuestCPUState::readingLabel, [this] { state_.read(); });
//   row->addWidget(controls.button);  row->addWidget(controls.progress);  column->addWidget(controls.error);
//   controls.show(state_.buttonTitle(), state_.reading(), state_.error());
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace obrisk {

class PaneButton;
class ProgressRing;
class TuneNote;

struct GuestReadControls {
    // `read` runs on each press of the button.
    GuestReadControls(QWidget* parent, std::string_view readingLabel, std::function<void()> read);

    void show(std::string_view buttonTitle, bool reading, const std::optional<std::string>& error);

    PaneButton* button = nullptr;
    ProgressRing* progress = nullptr;
    TuneNote* error = nullptr;
};

} // namespace obrisk
