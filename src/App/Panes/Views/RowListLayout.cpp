#include "App/Panes/Views/RowListLayout.h"

#include <QBoxLayout>
#include <QWidget>

namespace obrisk {

// A shown row lays out its parent's top layout, which holds the list's layout when that is nested.
RowListLayout::Batch::Batch(QBoxLayout& layout)
    : layout_(layout.parentWidget() && layout.parentWidget()->layout() ? *layout.parentWidget()->layout()
                                                                       : static_cast<QLayout&>(layout)) {
    layout_.setEnabled(false);
}

RowListLayout::Batch::~Batch() {
    layout_.setEnabled(true);
    layout_.update();
}

void RowListLayout::placeInOrder(QBoxLayout& layout, const std::vector<QWidget*>& order) {
    bool same = layout.count() == static_cast<int>(order.size());
    for (int at = 0; same && at < layout.count(); ++at) {
        same = layout.itemAt(at)->widget() == order[static_cast<std::size_t>(at)];
    }
    if (same) {
        return;
    }
    while (layout.count() > 0) {
        delete layout.takeAt(0);
    }
    for (QWidget* widget : order) {
        layout.addWidget(widget);
    }
}

} // namespace obrisk
