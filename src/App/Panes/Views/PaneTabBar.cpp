#include "App/Panes/Views/PaneTabBar.h"

#include "App/Panes/PaneControlRules.h"
#include "App/Panes/Views/PaneSegments.h"

#include <QAbstractButton>

#include <algorithm>

namespace obrisk {

namespace panetabbar_detail {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace panetabbar_detail

PaneTabBar::PaneTabBar(PaneStore& store, PaneGroup group, QWidget* parent)
    : QWidget(parent), store_(store), group_(group) {
    setObjectName(QStringLiteral("PaneTabBar.") + panetabbar_detail::text(rawValue(group)));
    hide();
}

int PaneTabBar::barHeight() const {
    return tabs_.size() >= 2 ? rowHeight : 0;
}

void PaneTabBar::refresh() {
    using panetabbar_detail::text;
    std::vector<ToolPanel> tabs = store_.eligibleTabs(group_);
    // The buttons are made again only when the tabs change, never under a click still being handled.
    if (tabs != tabs_ || (track_ == nullptr && tabs.size() >= 2)) {
        tabs_ = tabs;
        if (track_ != nullptr) {
            track_->hide();
            track_->deleteLater();
            track_ = nullptr;
        }
        if (tabs.size() >= 2) {
            std::vector<PaneSegments::Option> options;
            for (ToolPanel panel : tabs) {
                const PaneDescriptor& row = PaneDescriptor::lookup(panel);
                options.push_back(
                    {.title = text(row.tabLabel()), .symbol = text(row.symbol), .titled = true});
            }
            track_ = new PaneSegments(text(title(group_)) + QStringLiteral(" tabs"), options, this);
            track_->setOutlined(false);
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
            track_->show();
        }
        place();
    }
    setVisible(tabs.size() >= 2);
    if (track_ != nullptr) {
        track_->setSelectedIndex(PaneChoice::index(tabs, store_.tab(group_)));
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
