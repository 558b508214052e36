#include "App/Panes/Views/PaneGroupContent.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"

#include <QEvent>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace panegroupcontent_detail {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// A tab's place in its group's tab order; a tab of no place counts as the first.
std::ptrdiff_t position(PaneGroup group, ToolPanel panel) {
    const auto& order = tabs(group);
    auto found = std::find(order.begin(), order.end(), panel);
    return found == order.end() ? 0 : found - order.begin();
}

} // namespace panegroupcontent_detail

QWidget* emptyPanel(ToolPanel panel, QWidget* parent) {
    using panegroupcontent_detail::text;
    const PaneDescriptor& row = PaneDescriptor::lookup(panel);
    auto* empty = new HudEmpty(text(row.symbol), text(row.title) + QStringLiteral(" is not available yet."),
                               std::nullopt, std::nullopt, parent);
    empty->setMinimumHeight(120);
    return empty;
}

PaneGroupContent::PaneGroupContent(PaneStore& store, PaneGroup group, Content content, QWidget* parent)
    : QWidget(parent), store_(store), group_(group), content_(std::move(content)) {
    setObjectName(QStringLiteral("PaneGroupContent.") + panegroupcontent_detail::text(rawValue(group)));
}

PaneGroupContent::Panel& PaneGroupContent::panelFor(ToolPanel panel) {
    auto [it, made] = panels_.try_emplace(panel);
    if (made) {
        QWidget* view = content_ ? content_(panel, this) : nullptr;
        it->second.view = view != nullptr;
        it->second.widget = view != nullptr ? view : emptyPanel(panel, this);
        it->second.widget->setParent(this);
        it->second.widget->hide();
        it->second.motion = new WidgetMotion(it->second.widget, StageMotion::gentle, StageMotion::fade, this);
        // Coming in, the panel slides from the side of the tab it replaces towards its place.
        it->second.motion->onLook = [this](const StageMotion::Look&) { place(); };
    }
    return it->second;
}

QWidget* PaneGroupContent::panelWidget() const {
    return shown_ ? panels_.at(*shown_).widget : nullptr;
}

QWidget* PaneGroupContent::panelView() const {
    return shown_ && panels_.at(*shown_).view ? panels_.at(*shown_).widget : nullptr;
}

double PaneGroupContent::wantedHeight(const QWidget& widget) const {
    const int wanted = widget.hasHeightForWidth() && width() > 0 ? widget.heightForWidth(width()) : -1;
    // Never less than its rows need: a layout's height for a width can fall short of its minimum
    // (a stack of pages answers for the pages, not for the rows the shown one holds).
    return std::max({wanted >= 0 ? wanted : widget.sizeHint().height(), widget.minimumHeight(),
                     widget.minimumSizeHint().height()});
}

double PaneGroupContent::panelHeight(ToolPanel panel) {
    return wantedHeight(*panelFor(panel).widget);
}

double PaneGroupContent::contentHeight() const {
    const QWidget* widget = panelWidget();
    return std::max(widget != nullptr ? wantedHeight(*widget) : 0.0, hold_.value_or(0));
}

double PaneGroupContent::panelOffset() const {
    QWidget* widget = panelWidget();
    return widget != nullptr ? widget->x() : 0;
}

void PaneGroupContent::refresh() {
    ToolPanel current = store_.tab(group_);
    if (!shown_) {
        shown_ = current;
        panelFor(current).widget->show();
    } else if (*shown_ != current) {
        switchTo(current);
    }
    place();
    updateGeometry();
    reported_ = contentHeight();
}

void PaneGroupContent::switchTo(ToolPanel next) {
    ToolPanel old = *shown_;
    forward_ =
        panegroupcontent_detail::position(group_, next) >= panegroupcontent_detail::position(group_, old);
    if (!ReducedMotion::isOn()) {
        // The height before the switch, unless an earlier switch still holds one.
        hold_ = hold_ ? *hold_ : panelHeight(old);
    }
    std::uint64_t token = ++swaps_;
    // The old panel goes at once; the new one comes in.
    Panel& leaving = panelFor(old);
    leaving.motion->value().jump(1);
    leaving.widget->hide();
    Panel& entering = panelFor(next);
    shown_ = next;
    entering.motion->setShown(true);
    if (hold_) {
        // Released a moment after the last switch only; a newer switch keeps it.
        QTimer::singleShot(holdMilliseconds, this, [this, token] {
            if (swaps_ != token) {
                return;
            }
            hold_.reset();
            updateGeometry();
            heightMayHaveChanged();
        });
    }
}

void PaneGroupContent::place() {
    if (!shown_) {
        return;
    }
    Panel& panel = panels_.at(*shown_);
    double offset = 0;
    if (panel.motion->isMoving() && !ReducedMotion::isOn()) {
        double remaining = 1 - panel.motion->value().value();
        offset = (forward_ ? slideDistance : -slideDistance) * remaining;
    }
    panel.widget->setGeometry(static_cast<int>(std::lround(offset)), 0, width(), height());
}

void PaneGroupContent::heightMayHaveChanged() {
    double now = contentHeight();
    if (now == reported_) {
        return;
    }
    reported_ = now;
    if (onHeightChange) {
        onHeightChange();
    }
}

QSize PaneGroupContent::sizeHint() const {
    QWidget* widget = panelWidget();
    int width = widget != nullptr ? widget->sizeHint().width() : 0;
    return {width, static_cast<int>(std::ceil(contentHeight()))};
}

QSize PaneGroupContent::minimumSizeHint() const {
    QWidget* widget = panelWidget();
    int least = widget != nullptr ? std::max(widget->minimumSizeHint().height(), widget->minimumHeight()) : 0;
    return {0, std::max(least, static_cast<int>(std::ceil(hold_.value_or(0))))};
}

bool PaneGroupContent::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // The shown panel's wanted size changed.
        updateGeometry();
        heightMayHaveChanged();
    }
    return QWidget::event(event);
}

void PaneGroupContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    if (event->size().width() != event->oldSize().width()) {
        // Wrapped text may take more or fewer lines at the new width.
        heightMayHaveChanged();
    }
}

} // namespace obrisk
