/*
 * Wraps a row of widgets onto as many centred lines as the given width needs. Measuring and
 * placing share one routine, arrange: heightForWidth runs it without touching the items, and
 * setGeometry runs it again to move them, so the height reported and the height used follow the
 * same line breaks. The layout owns the items added to it until takeAt hands one back.
 */
#include "App/Panels/Tune/Services/Views/TuneButtonFlow.h"

#include <QWidget>

#include <algorithm>

namespace obrisk {

namespace tunebuttonflow_detail {

constexpr int spacing = 6;

} // namespace tunebuttonflow_detail

TuneButtonFlow::TuneButtonFlow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

TuneButtonFlow::~TuneButtonFlow() {
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void TuneButtonFlow::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

int TuneButtonFlow::count() const {
    return static_cast<int>(items_.size());
}

// An index out of range gives null, which is how Qt's own loops over a layout find the end.
QLayoutItem* TuneButtonFlow::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller, and the later items move down one index.
QLayoutItem* TuneButtonFlow::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int TuneButtonFlow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize TuneButtonFlow::sizeHint() const {
    QSize size;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            QSize hint = item->sizeHint();
            // The gap comes only before a later item: hints of 80 and 60 give 80 + 6 + 60 = 146.
            size.setWidth(size.width() + (size.width() > 0 ? tunebuttonflow_detail::spacing : 0) +
                          hint.width());
            size.setHeight(std::max(size.height(), hint.height()));
        }
    }
    return size;
}

QSize TuneButtonFlow::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    return size;
}

void TuneButtonFlow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int TuneButtonFlow::arrange(const QRect& rect, bool place) const {
    using tunebuttonflow_detail::spacing;
    std::vector<QLayoutItem*> shown;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(shown),
                 [](QLayoutItem* item) { return !item->isEmpty(); });
    int top = rect.y();
    std::size_t first = 0;
    while (first < shown.size()) {
        // As many as fit on this line, at least one.
        std::size_t end = first;
        int width = 0;
        int height = 0;
        while (end < shown.size()) {
            const QSize hint = shown[end]->sizeHint();
            const int wider = width + (end > first ? spacing : 0) + hint.width();
            // With 150 to fill and hints of 80, 60 and 50, the second reaches 146 and fits, but
            // the third would reach 202 and starts a new line. The first item is exempt, so one
            // wider than the pane still gets a line and the outer loop moves on.
            if (end > first && wider > rect.width()) {
                break;
            }
            width = wider;
            height = std::max(height, hint.height());
            ++end;
        }
        if (place) {
            // A line wider than the pane starts at the left edge instead of at a negative offset.
            int x = rect.x() + std::max(0, (rect.width() - width) / 2);
            for (std::size_t i = first; i < end; ++i) {
                const QSize hint = shown[i]->sizeHint();
                shown[i]->setGeometry(QRect(QPoint(x, top + (height - hint.height()) / 2), hint));
                x += hint.width() + spacing;
            }
        }
        // No gap follows the last line, so the result is the exact height.
        top += height + (end < shown.size() ? spacing : 0);
        first = end;
    }
    return top - rect.y();
}

} // namespace obrisk
