#pragma once

// The compact window's stage for a panel test: a window of the given size with the pane columns
// around a phone's frame, hosting the one panel `content` makes for `panel` (the other tabs have no
// view). Opening the panel shows its card as the window does.
//
//   CompactPaneStage stage({1000, 660}, {360, 56, 280, 512}, ToolPanel::studio, makeStudio);
//   PaneCardView* card = stage.card(PaneGroup::studio);

#include "App/Panes/PaneStore.h"
#include "App/Panes/Views/PaneCardView.h"
#include "App/Panes/Views/PaneStackView.h"
#include "Runtime/Settings.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace obrisk::test {

struct CompactPaneStage {
    MemorySettings settings;
    PaneStore store{&settings};
    QWidget window;
    std::unique_ptr<PaneStackView> stack;

    CompactPaneStage(QSize size, ShellRect phone, ToolPanel panel,
                     std::function<QWidget*(QWidget* parent)> content) {
        window.resize(size);
        store.hasLiveDevice.set(true);
        store.phoneFrame.set(phone);
        stack = std::make_unique<PaneStackView>(
            store, &window,
            [panel, content = std::move(content)](ToolPanel asked, QWidget* parent) -> QWidget* {
                return asked == panel ? content(parent) : nullptr;
            },
            nullptr);
        window.show();
        store.open(panel);
    }
    PaneCardView* card(PaneGroup group) const { return stack->card(group); }
};

} // namespace obrisk::test
