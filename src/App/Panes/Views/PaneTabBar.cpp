#include "App/Panes/Views/PaneTabBar.h"

#include "App/Kit/Look/StageMotion.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/PaneControlRules.h"
#include "App/Panes/Views/PaneSegments.h"

#include <QAbstractButton>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace panetabbar_detail {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace panetabbar_detail

PaneTabBar::PaneTabBar(PaneStore& store, PaneGroup group, QWidget* parent)
    : QWidget(parent), store_(store), group_(group), shown_(new MotionValue(StageMotion::gentle, 0, this)) {
    setObjectName(QStringLiteral("PaneTabBar.") + panetabbar_detail::text(rawValue(group)));
    shown_->onChange = [this](double) { follow(); };
    hide();
}

double PaneTabBar::rowShown() const {
    return std::clamp(shown_->value(), 0.0, 1.0);
}

int PaneTabBar::barHeight() const {
    if (track_ == nullptr) {
        return 0;
    }
    if (reduced_) {
        return rowHeight;
    }
    return static_cast<int>(std::lround(rowHeight * rowShown()));
}

void PaneTabBar::refresh() {
    refreshing_ = true;
    std::vector<ToolPanel> tabs = store_.eligibleTabs(group_);
    const bool row = tabs.size() >= 2;
    // The buttons are made again only when the tabs change, never under a click still being handled.
    if (row && (tabs != rowTabs_ || track_ == nullptr)) {
        build(tabs);
    }
    tabs_ = tabs;
    if (track_ != nullptr) {
        // A row on its way out takes no clicks; its thumb still glides to the tab that stays.
        track_->setAttribute(Qt::WA_TransparentForMouseEvents, !row);
        track_->setSelectedIndex(PaneChoice::index(rowTabs_, store_.tab(group_)));
    }
    reveal(row);
    setVisible(track_ != nullptr);
    primed_ = true;
    refreshing_ = false;
}

void PaneTabBar::build(const std::vector<ToolPanel>& tabs) {
    using panetabbar_detail::text;
    if (track_ != nullptr) {
        track_->hide();
        track_->deleteLater();
    }
    rowTabs_ = tabs;
    std::vector<PaneSegments::Option> options;
    for (ToolPanel panel : tabs) {
        const PaneDescriptor& row = PaneDescriptor::lookup(panel);
        options.push_back({.title = text(row.tabLabel()), .symbol = text(row.symbol), .titled = true});
    }
    track_ = new PaneSegments(text(title(group_)) + QStringLiteral(" tabs"), options, this);
    track_->setTabTrack(true);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        QAbstractButton* button = track_->optionButton(i);
        button->setObjectName(QStringLiteral("PaneTab.") + text(rawValue(tabs[i])));
        button->setToolTip(text(PaneDescriptor::lookup(tabs[i]).title));
    }
    // Choosing the shown tab again still counts as using the card.
    track_->onClick = [this, tabs](std::size_t index) {
        store_.select(tabs[index]);
        store_.touch(group_);
    };
    setOpacity(track_, rowShown());
    track_->show();
    place();
}

void PaneTabBar::reveal(bool row) {
    wanted_ = row;
    const double target = row ? 1 : 0;
    if (shown_->target() != target) {
        reduced_ = ReducedMotion::isOn();
        // A bar shows its first tabs as they are; only later changes move.
        if (primed_ && MotionValue::playsIn(this)) {
            shown_->setTarget(target);
        } else {
            shown_->jump(target);
        }
    }
    follow();
}

void PaneTabBar::follow() {
    if (!wanted_ && track_ != nullptr && rowShown() == 0) {
        // Faded out: the row goes, and its room with it.
        track_->hide();
        track_->deleteLater();
        track_ = nullptr;
        rowTabs_.clear();
        hide();
    }
    if (track_ != nullptr) {
        setOpacity(track_, rowShown());
    }
    const int height = barHeight();
    if (height != height_) {
        height_ = height;
        if (!refreshing_ && onHeightChange) {
            onHeightChange();
        }
    }
}

void PaneTabBar::place() {
    if (track_ != nullptr) {
        track_->setGeometry(trackInset, (rowHeight - trackHeight) / 2, std::max(width() - 2 * trackInset, 0),
                            trackHeight);
    }
}

void PaneTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

} // namespace obrisk
