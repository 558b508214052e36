#include "App/Panes/Views/PaneRailView.h"

#include "App/Panes/PaneGeometry.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/ToolButton.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace obrisk {

PaneRailView::PaneRailView(PaneStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("PaneRail"));
    menu_ = new QMenu(this);
    overflow_ = new ToolButton(this);
    overflow_->setState({.title = "More panes", .symbol = "chevron.down"});
    overflow_->onClick = [this] {
        overflowMenu()->popup(overflow_->mapToGlobal(QPoint(0, overflow_->height())));
    };
    for (PaneGroup group : allPaneGroups) {
        auto* button = new ToolButton(this);
        button->setObjectName(QStringLiteral("RailButton.") + QString::fromUtf8(rawValue(group).data()));
        button->onClick = [this, group] { store_.toggle(group); };
        button->setActiveFill(ShellStyle::withAlpha(ShellStyle::accent(), 0.28));
        buttons_.push_back(button);
    }
}

ToolButton* PaneRailView::button(PaneGroup group) const {
    return buttons_[static_cast<std::size_t>(group)];
}

void PaneRailView::refresh() {
    std::optional<ShellRect> place = PaneRailGeometry::rect(store_);
    setVisible(place.has_value());
    if (!place) {
        return;
    }
    setGeometry(static_cast<int>(place->x), static_cast<int>(place->y), static_cast<int>(place->width),
                static_cast<int>(place->height));
    std::vector<PaneGroup> panels;
    std::set<PaneGroup> open;
    for (PaneGroup group : allPaneGroups) {
        if (store_.eligible(group)) {
            panels.push_back(group);
        }
        if (store_.isOpen(group)) {
            open.insert(group);
        }
    }
    PaneRailSplit::Result split =
        PaneRailSplit::split(panels, PaneRailGeometry::capacity(place->width), open);
    shown_ = split.shown;
    hidden_ = split.hidden;
    std::size_t places = shown_.size() + (hidden_.empty() ? 0 : 1);
    double share =
        places == 0 ? 0 : (place->width - 2 * PaneRailGeometry::padding) / static_cast<double>(places);
    for (ToolButton* b : buttons_) {
        b->hide();
    }
    auto put = [&](ToolButton* b, std::size_t slot) {
        QSize size = b->sizeHint();
        double centre = PaneRailGeometry::padding + share * (static_cast<double>(slot) + 0.5);
        b->setGeometry(static_cast<int>(centre - size.width() / 2.0), (height() - size.height()) / 2,
                       size.width(), size.height());
        b->show();
    };
    for (std::size_t k = 0; k < shown_.size(); ++k) {
        PaneGroup group = shown_[k];
        bool minimized = store_.isMinimized(group);
        std::string name(title(group));
        button(group)->setState({.title = minimized ? name + ", minimized" : name,
                                 .symbol = std::string(symbol(group)),
                                 .active = open.contains(group),
                                 .minimized = minimized});
        put(button(group), k);
    }
    overflow_->setVisible(!hidden_.empty());
    if (!hidden_.empty()) {
        put(overflow_, shown_.size());
    }
    raise();
}

QMenu* PaneRailView::overflowMenu() {
    // Made as it opens: the items of the last opening may still be handling their click.
    menu_->clear();
    for (PaneGroup group : hidden_) {
        QAction* item = menu_->addAction(QString::fromUtf8(title(group).data()), this,
                                         [this, group] { store_.toggle(group); });
        item->setCheckable(true);
        item->setChecked(store_.isOpen(group));
    }
    return menu_;
}

void PaneRailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, ShellStyle::withAlpha(ShellStyle::windowBackground(), 0.92));
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.12), 1));
    painter.drawPath(capsule);
}

} // namespace obrisk
