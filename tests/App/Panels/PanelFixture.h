#pragma once

// A device panel over the central model with scripted backends, on the offscreen platform: the
// model, a way to show the panel once its first loads have settled, and the text a section
// explains itself with.
//
//   class SavedPanelTest : public PanelFixture<SavedPanel> { SavedTool tool{...}; };
//   auto panel = showPanel({360, 620}, model->shownParts(), model->install(), tool);
//
// Main thread only.

#include "App/Model/ModelHarness.h"
#include "App/Panes/Views/PaneSections.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QSize>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace obrisk {

template <class Panel>
class PanelFixture : public ::testing::Test {
protected:
    PanelFixture() { test::qtApplication(); }

    // The panel made of `parts` (the model's parts it reads first), shown at `size`.
    template <class... Parts>
    std::unique_ptr<Panel> showPanel(QSize size, Parts&&... parts) {
        auto panel = std::make_unique<Panel>(std::forward<Parts>(parts)...);
        panel->resize(size);
        panel->show();
        settle();
        return panel;
    }
    // Runs the model's work and the toolkit's posted events until neither has anything left: what
    // the model publishes reaches the views through the toolkit's loop, and what the views do may
    // hand the model more work. Timers that are not due yet do not run.
    void settle() {
        // A task that keeps posting itself would never let the rounds end, so they stop at a bound.
        for (int round = 0; round < 100; ++round) {
            harness.settle();
            test::settle();
            test::settleLayouts();
            if (harness.main.poll() == 0 && !harness.busy()) {
                return;
            }
        }
    }
    // Runs the model's loop and the toolkit's events until `done` holds, bounded in real time. Work
    // the model hands to the blocking pool (a store read, a file read) resumes on the model's loop,
    // which the toolkit's events never run, and may come back long after settle() has stopped
    // looking on a loaded machine.
    bool settleUntil(const std::function<bool()>& done) {
        return test::settleUntil([&] {
            harness.main.poll();
            return done();
        });
    }
    // A section's footnote while it shows, else nothing.
    static QString footnote(ControlSection* section) {
        return section->footnote()->isVisibleTo(section) ? section->footnote()->text() : QString();
    }

    modeltest::ModelHarness harness;
    DevicesModel* model = &harness.make();
};

} // namespace obrisk
