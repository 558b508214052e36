#include "App/Shell/Views/FullGroupPane.h"

#include "App/Panes/Views/PaneTabBar.h"

namespace obrisk {

FullGroupPane::FullGroupPane(PaneStore& store, PaneGroup group, PaneGroupContent::Content content,
                             QWidget* column)
    : tabs_(new PaneTabBar(store, group, column)),
      // The column's scroll area takes the content over.
      content_(new PaneGroupContent(store, group, std::move(content), column)) {
    tabs_->onHeightChange = [this] {
        if (onBarHeightChange) {
            onBarHeightChange();
        }
    };
    refresh();
}

ToolColumnView::GroupPanes FullGroupPane::maker(PaneStore& store, PaneGroupContent::Content content) {
    return [&store, content = std::move(content)](PaneGroup group, QWidget* column) {
        return std::make_unique<FullGroupPane>(store, group, content, column);
    };
}

QWidget* FullGroupPane::tabRow() const {
    return tabs_;
}

int FullGroupPane::barHeight() const {
    return tabs_->barHeight();
}

void FullGroupPane::refresh() {
    tabs_->refresh();
    content_->refresh();
}

} // namespace obrisk
