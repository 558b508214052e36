#include "App/Panes/Views/VirtualRowList.h"

#include "App/Panes/Views/HoverRow.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScrollArea>

#include <algorithm>
#include <climits>

namespace obrisk {

VirtualRowList::VirtualRowList(Rows rows, QWidget* parent) : QWidget(parent), rows_(std::move(rows)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    measureTops();
}

void VirtualRowList::setSpacing(int spacing) {
    spacing_ = spacing;
    measureTops();
    updateGeometry();
}

void VirtualRowList::setItems(std::vector<std::string> keys, bool rebindAll) {
    keys_ = std::move(keys);
    if (rebindAll) {
        for (Bound& bound : bound_) {
            bound.stale = true;
        }
        heights_.clear();
    }
    int before = tops_.back();
    measureTops();
    if (tops_.back() != before) {
        updateGeometry();
    }
    place();
}

std::vector<std::pair<std::size_t, QWidget*>> VirtualRowList::rows() const {
    std::vector<std::pair<std::size_t, QWidget*>> rows;
    for (const Bound& bound : bound_) {
        rows.emplace_back(bound.index, bound.row);
    }
    return rows;
}

std::vector<std::pair<std::size_t, QWidget*>> VirtualRowList::rowsInView() const {
    QRect seen = inView() & rect();
    std::vector<std::pair<std::size_t, QWidget*>> rows;
    for (const Bound& bound : bound_) {
        if (!bound.row->isHidden() && bound.row->geometry().intersects(seen)) {
            rows.emplace_back(bound.index, bound.row);
        }
    }
    return rows;
}

QWidget* VirtualRowList::reveal(std::size_t index) {
    if (index >= keys_.size()) {
        return nullptr;
    }
    for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(above);
        if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(this)) {
            int height = heightOf(index);
            QPoint at = mapTo(area->widget(), QPoint(0, tops_[index]));
            area->ensureVisible(at.x(), at.y() + height / 2, 0, (height + 1) / 2);
            break;
        }
    }
    place();
    for (const Bound& bound : bound_) {
        if (bound.index == index) {
            return bound.row;
        }
    }
    return nullptr;
}

QSize VirtualRowList::sizeHint() const {
    QMargins margins = contentsMargins();
    int rows = keys_.empty() ? tops_.back() : tops_.back() - spacing_;
    return {standardWidth_ + margins.left() + margins.right(), rows + margins.bottom()};
}

bool VirtualRowList::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest: // a row's size hint changed (a strip slid open in it)
        if (measureBound()) {
            measureTops();
            updateGeometry();
        }
        place();
        return true;
    case QEvent::Resize:
    case QEvent::Show:
        place();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// A scroll moves the content the list stands in, and a resize of any container changes what is in
// view; either binds the rows again.
bool VirtualRowList::eventFilter(QObject* watched, QEvent* event) {
    bool moved = event->type() == QEvent::Move && !static_cast<QWidget*>(watched)->isWindow();
    if (moved || event->type() == QEvent::Resize) {
        place();
    }
    return false;
}

int VirtualRowList::heightOf(std::size_t index) const {
    if (!heights_.empty()) {
        if (auto found = heights_.find(keys_[index]); found != heights_.end()) {
            return found->second;
        }
    }
    return standardHeight_.value_or(0);
}

void VirtualRowList::measureTops() {
    tops_.resize(keys_.size() + 1);
    int y = contentsMargins().top();
    for (std::size_t index = 0; index < keys_.size(); ++index) {
        tops_[index] = y;
        y += heightOf(index) + spacing_;
    }
    tops_.back() = y;
}

QRect VirtualRowList::inView() const {
    if (isWindow() || parentWidget() == nullptr) {
        return rect();
    }
    QRect seen(QPoint(INT_MIN / 4, INT_MIN / 4), QPoint(INT_MAX / 4, INT_MAX / 4));
    QPoint origin; // the origin of `widget` in the list's coordinates
    const QWidget* widget = this;
    while (!widget->isWindow() && widget->parentWidget() != nullptr) {
        origin -= widget->pos();
        widget = widget->parentWidget();
        seen &= QRect(origin, widget->size());
    }
    return seen;
}

void VirtualRowList::watchAncestors() {
    std::vector<QPointer<QWidget>> now;
    for (QWidget* above = parentWidget(); above != nullptr;
         above = above->isWindow() ? nullptr : above->parentWidget()) {
        now.emplace_back(above);
    }
    if (now == ancestors_) {
        return;
    }
    for (const QPointer<QWidget>& above : ancestors_) {
        if (above) {
            above->removeEventFilter(this);
        }
    }
    ancestors_ = std::move(now);
    for (const QPointer<QWidget>& above : ancestors_) {
        above->installEventFilter(this);
    }
}

void VirtualRowList::place() {
    if (placing_) {
        return;
    }
    placing_ = true;
    watchAncestors();
    QRect seen = inView();
    if (!keys_.empty() && !standardHeight_ && !seen.isEmpty()) {
        bindRange(0, 0); // the first row measured sets the height of every item not yet seen
        measureBound();
        measureTops();
        updateGeometry();
    }
    // A row bound taller or shorter than counted moves the rows under it, which can change the
    // range in view; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        if (keys_.empty() || seen.isEmpty()) {
            bindRange(1, 0);
            break;
        }
        auto count = static_cast<std::ptrdiff_t>(keys_.size());
        // The first item that ends below the view's top and the last that starts above its bottom;
        // the one beyond each edge is bound too.
        std::ptrdiff_t first =
            std::upper_bound(tops_.begin() + 1, tops_.end(), seen.top()) - (tops_.begin() + 1);
        std::ptrdiff_t last =
            std::lower_bound(tops_.begin(), tops_.end() - 1, seen.bottom() + 1) - tops_.begin() - 1;
        first = std::clamp<std::ptrdiff_t>(first - 1, 0, count - 1);
        last = std::clamp<std::ptrdiff_t>(last + 1, 0, count - 1);
        bindRange(static_cast<std::size_t>(first), static_cast<std::size_t>(std::max(first, last)));
        if (!measureBound()) {
            break;
        }
        measureTops();
        updateGeometry();
    }
    QMargins margins = contentsMargins();
    int width = std::max(0, this->width() - margins.left() - margins.right());
    for (const Bound& bound : bound_) {
        QRect geometry(margins.left(), tops_[bound.index], width, heightOf(bound.index));
        if (bound.row->geometry() != geometry) {
            bound.row->setGeometry(geometry);
        }
        if (bound.row->isHidden()) {
            bound.row->show();
        }
    }
    for (QWidget* row : free_) {
        if (!row->isHidden()) {
            row->hide();
        }
    }
    orderTabStops();
    placing_ = false;
}

void VirtualRowList::bindRange(std::size_t first, std::size_t last) {
    // The item whose row holds the focus keeps it, in view or not.
    std::optional<std::size_t> focused;
    if (QWidget* focus = QApplication::focusWidget()) {
        for (const Bound& bound : bound_) {
            if (bound.row == focus || bound.row->isAncestorOf(focus)) {
                if (bound.index < keys_.size() && keys_[bound.index] == bound.key) {
                    focused = bound.index;
                } else if (auto at = std::find(keys_.begin(), keys_.end(), bound.key); at != keys_.end()) {
                    focused = static_cast<std::size_t>(at - keys_.begin());
                }
            }
        }
    }
    std::vector<std::size_t> wanted;
    for (std::size_t index = first; index <= last && index < keys_.size(); ++index) {
        wanted.push_back(index);
    }
    if (focused && (*focused < first || *focused > last)) {
        wanted.insert(std::lower_bound(wanted.begin(), wanted.end(), *focused), *focused);
    }

    // A row whose item is still wanted keeps it; the others are let go before new rows are taken.
    std::vector<Bound> previous = std::move(bound_);
    bound_.clear();
    std::vector<std::optional<std::size_t>> keeps(wanted.size());
    std::vector<bool> kept(previous.size(), false);
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        for (std::size_t slot = 0; slot < previous.size(); ++slot) {
            if (!kept[slot] && previous[slot].key == keys_[wanted[at]]) {
                kept[slot] = true;
                keeps[at] = slot;
                break;
            }
        }
    }
    for (std::size_t slot = 0; slot < previous.size(); ++slot) {
        if (kept[slot]) {
            continue;
        }
        if (!previous[slot].stale && rows_.release) {
            rows_.release(previous[slot].row, previous[slot].key);
        }
        free_.push_back(previous[slot].row);
    }
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        std::size_t index = wanted[at];
        if (keeps[at]) {
            Bound bound = std::move(previous[*keeps[at]]);
            bound.index = index;
            if (bound.stale) {
                rows_.bind(bound.row, index);
                bound.stale = false;
            }
            bound_.push_back(std::move(bound));
            continue;
        }
        QWidget* row = nullptr;
        if (free_.empty()) {
            row = rows_.make(this);
            row->hide();
        } else {
            row = free_.back();
            free_.pop_back();
        }
        rows_.bind(row, index);
        // The row moves to its item's place: it is under the pointer only if it lands there.
        if (auto* hover = dynamic_cast<HoverRow*>(row)) {
            hover->setHovering(false);
        }
        bound_.push_back({keys_[index], row, index, false});
    }
}

bool VirtualRowList::measureBound() {
    QMargins margins = contentsMargins();
    int width = this->width() - margins.left() - margins.right();
    bool changed = false;
    for (const Bound& bound : bound_) {
        QWidget* row = bound.row;
        int height =
            width > 0 && row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
        height = std::clamp(height, row->minimumHeight(), row->maximumHeight());
        if (!standardHeight_) {
            standardHeight_ = height;
            standardWidth_ = row->sizeHint().width();
            changed = true;
            continue;
        }
        if (height == heightOf(bound.index)) {
            continue;
        }
        changed = true;
        if (height == *standardHeight_) {
            heights_.erase(bound.key);
        } else {
            heights_[bound.key] = height;
        }
    }
    return changed;
}

// Tab walks the rows in list order, though the pool's rows were made in another.
void VirtualRowList::orderTabStops() {
    std::vector<QWidget*> order;
    order.reserve(bound_.size());
    for (const Bound& bound : bound_) {
        order.push_back(bound.row);
    }
    if (order == tabOrder_) {
        return;
    }
    tabOrder_ = order;
    QWidget* previous = nullptr;
    for (QWidget* row : order) {
        std::vector<QWidget*> stops;
        if ((row->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            stops.push_back(row);
        }
        for (QWidget* child : row->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
                stops.push_back(child);
            }
        }
        for (QWidget* stop : stops) {
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, stop);
            }
            previous = stop;
        }
    }
}

} // namespace obrisk
