#include "App/Panes/Views/PaneCardView.h"

#include "App/Panes/PaneControlRules.h"
#include "App/Panes/PaneGeometry.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Shell/Views/ReducedMotion.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/Symbols.h"
#include "App/Shell/Views/ToolButton.h"
#include "App/Shell/Views/WidgetMotion.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace {

constexpr int headerBand = static_cast<int>(PaneLayout::headerHeight);
constexpr int gripWidth = 14;
constexpr double dragThreshold = 5;

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The column's resize grip: a 14-point strip on the card's outer edge with a 3 x 36 capsule that
// shows under the pointer and while dragging.
class ResizeGrip : public QWidget {
public:
    ResizeGrip(PaneStore& store, QWidget* parent) : QWidget(parent), store_(store) {
        setCursor(Qt::SizeHorCursor); // the toolkit puts the old cursor back when the grip goes
        setToolTip(QStringLiteral("Drag to resize. Double-click for the default width."));
        setAccessibleName(QStringLiteral("Resize panes"));
        setAttribute(Qt::WA_Hover);
    }
    PaneSide side = PaneSide::right;

protected:
    void paintEvent(QPaintEvent*) override {
        double alpha = origin_ ? 0.5 : underMouse() ? 0.32 : 0;
        if (alpha == 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::primary(), alpha));
        QRectF capsule((width() - 3) / 2.0, (height() - 36) / 2.0, 3, 36);
        painter.drawRoundedRect(capsule, 1.5, 1.5);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mousePressEvent(QMouseEvent* event) override { pressX_ = event->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        double x = event->globalPosition().x();
        if (!origin_ && pressX_ && std::abs(x - *pressX_) < 1) {
            return;
        }
        if (!origin_) {
            origin_ = {x, store_.columnWidth(side).value_or(PaneStore::narrowest)};
        }
        store_.dragWidth(PaneCardGeometry::resizedWidth(side, origin_->second, x - origin_->first), side);
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (origin_) {
            store_.endWidthDrag(side);
        }
        origin_.reset();
        pressX_.reset();
        update();
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { store_.setWidth(PaneStore::narrowest, side); }

private:
    PaneStore& store_;
    std::optional<double> pressX_;
    std::optional<std::pair<double, double>> origin_;
};

} // namespace

QWidget* emptyPanel(ToolPanel panel, QWidget* parent) {
    const PaneDescriptor& row = PaneDescriptor::lookup(panel);
    auto* empty = new HudEmpty(text(row.symbol), text(row.title) + QStringLiteral(" is not available yet."),
                               std::nullopt, std::nullopt, parent);
    empty->setMinimumHeight(120);
    return empty;
}

PaneCardView::PaneCardView(PaneStore& store, PaneGroup group, Content content, PaneSummary::Source summaries,
                           QWidget* parent)
    : QWidget(parent), store_(store), group_(group), content_(std::move(content)),
      summaries_(std::move(summaries)) {
    setObjectName(QStringLiteral("PaneCard.") + text(rawValue(group)));
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("PaneHeader"));
    auto* row = new QHBoxLayout(header_);
    headerRow_ = row;
    row->setContentsMargins(14, 0, 6, 0);
    row->setSpacing(4);
    auto* label = new PaneHeaderLabel(text(title(group)), text(symbol(group)), header_);
    icon_ = label;
    title_ = label->titleLabel();
    summary_ = new QLabel(header_);
    summary_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(ShellStyle::secondary().name(QColor::HexArgb)));
    collapse_ = new ToolButton(header_);
    collapse_->onClick = [this] { store_.collapse(group_); };
    close_ = new ToolButton(header_);
    close_->setState({.title = "Close " + std::string(title(group)), .symbol = "xmark"});
    close_->onClick = [this] { store_.close(group_); };
    row->addWidget(label);
    row->addSpacing(2);
    row->addWidget(summary_, 1);
    row->addWidget(collapse_);
    row->addWidget(close_);
    for (QWidget* w : {static_cast<QWidget*>(header_), static_cast<QWidget*>(icon_),
                       static_cast<QWidget*>(title_), static_cast<QWidget*>(summary_)}) {
        w->installEventFilter(this);
    }
    tabRow_ = new QWidget(this);
    tabLayout_ = new QHBoxLayout(tabRow_);
    tabLayout_->setContentsMargins(14, 6, 14, 6);
    tabLayout_->setSpacing(0);
    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    grip_ = new ResizeGrip(store_, this);
    menu_ = new QMenu(this);
    chevron_ = new MotionValue(StageMotion::gentle, 0, this);
    chevron_->onChange = [this](double) { collapse_->setSymbolRotation(chevronAngle()); };
}

void PaneCardView::setPairSwitch(const PanePairSwitch* pair) {
    pair_ = pair;
    refreshPairSwitch();
}

void PaneCardView::refreshPairSwitch() {
    std::vector<shell::PairFollow> buttons;
    if (pair_ != nullptr && pair_->buttons && followsPairDevice(group_) && !entry_.collapsed) {
        buttons = pair_->buttons();
    }
    while (follow_.size() < buttons.size()) {
        auto* button = new ToolButton(header_);
        // Between the title area and the collapse button.
        headerRow_->insertWidget(headerRow_->indexOf(collapse_), button);
        follow_.push_back(button);
    }
    for (std::size_t i = 0; i < follow_.size(); ++i) {
        if (i >= buttons.size()) {
            follow_[i]->hide();
            continue;
        }
        const shell::PairFollow& shown = buttons[i];
        follow_[i]->setState({.title = shown.title, .symbol = shown.symbol, .active = shown.active});
        follow_[i]->setAccessibleName(QString::fromStdString(shown.title));
        follow_[i]->onClick = [this, id = shown.id] {
            if (pair_ != nullptr && pair_->follow) {
                pair_->follow(id);
            }
        };
        follow_[i]->show();
    }
}

double PaneCardView::chevronAngle() const {
    return -90 * chevron_->value();
}

QMenu* PaneCardView::headerMenu() {
    menu_->clear();
    PaneSide side = entry_.side;
    if (!entry_.collapsed) {
        PaneCardGeometry::WidthItem item = PaneCardGeometry::widthItem(store_.columnWidth(side));
        menu_->addAction(QString::fromStdString(item.title), this, [this, side] {
            store_.setWidth(PaneCardGeometry::widthItem(store_.columnWidth(side)).width, side);
        });
    }
    menu_->addAction(QStringLiteral("Minimize Pane"), this, [this] { store_.minimize(group_); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Pin Left"), this, [this] { store_.move(group_, 0, PaneSide::left); });
    menu_->addAction(QStringLiteral("Pin Right"), this, [this] { store_.move(group_, 0, PaneSide::right); });
    return menu_;
}

void PaneCardView::refresh(const PaneLayoutEntry& entry) {
    entry_ = entry;
    std::string name(title(group_));
    collapse_->setState(
        {.title = (entry.collapsed ? "Expand " : "Collapse ") + name, .symbol = "chevron.down"});
    // The chevron turns to point at the title while collapsed; under reduced motion it turns at once.
    double turned = entry.collapsed ? 1 : 0;
    if (chevron_->target() != turned) {
        if (MotionValue::playsIn(this) && !ReducedMotion::isOn()) {
            chevron_->setTarget(turned);
        } else {
            chevron_->jump(turned);
        }
    }
    std::optional<std::string> line =
        entry.collapsed ? PaneSummary::ofGroup(group_, store_.tab(group_), summaries_) : std::nullopt;
    summary_->setText(line ? QString::fromStdString(*line) : QString());
    // The tab row: one button per eligible tab, the current one highlighted. The buttons are made
    // again only when the tabs change, never under a click that is still being handled.
    std::vector<ToolPanel> tabs = store_.eligibleTabs(group_);
    ToolPanel current = store_.tab(group_);
    if (tabs != tabsShown_) {
        tabsShown_ = tabs;
        if (tabs_ != nullptr) {
            tabs_->hide();
            tabs_->deleteLater();
            tabs_ = nullptr;
        }
        if (tabs.size() >= 2) {
            std::vector<PaneSegments::Option> options;
            for (ToolPanel panel : tabs) {
                const PaneDescriptor& row = PaneDescriptor::lookup(panel);
                options.push_back(
                    {.title = text(row.tabLabel()), .symbol = text(row.symbol), .titled = true});
            }
            tabs_ = new PaneSegments(text(title(group_)) + QStringLiteral(" tabs"), options, tabRow_);
            tabs_->setOutlined(false);
            for (std::size_t i = 0; i < tabs.size(); ++i) {
                QAbstractButton* button = tabs_->optionButton(i);
                button->setObjectName(QStringLiteral("PaneTab.") + text(rawValue(tabs[i])));
                button->setToolTip(text(PaneDescriptor::lookup(tabs[i]).title));
            }
            // Choosing the shown tab again still counts as using the card.
            tabs_->onClick = [this, tabs](std::size_t index) {
                store_.select(tabs[index]);
                store_.touch(group_);
            };
            tabLayout_->addWidget(tabs_);
        }
    }
    tabRow_->setVisible(tabs.size() >= 2);
    if (tabs_ != nullptr) {
        tabs_->setSelectedIndex(PaneChoice::index(tabs, current));
    }
    showTab(current);
    refreshPairSwitch();
    grip_->setVisible(!entry.collapsed);
    static_cast<ResizeGrip*>(grip_)->side = entry.side;
    body_->setAttribute(Qt::WA_TransparentForMouseEvents, entry.collapsed);
    layoutPieces();
    update();
}

void PaneCardView::showTab(ToolPanel panel) {
    if (shown_ == panel) {
        return;
    }
    if (shown_) {
        panels_.at(*shown_)->hide();
    }
    auto [it, made] = panels_.try_emplace(panel, nullptr);
    if (made) {
        QWidget* widget = content_ ? content_(panel, body_) : nullptr;
        it->second = widget != nullptr ? widget : emptyPanel(panel, body_);
        body_->layout()->addWidget(it->second);
        it->second->installEventFilter(this);
    }
    it->second->show();
    shown_ = panel;
}

QWidget* PaneCardView::panelWidget() const {
    return shown_ ? panels_.at(*shown_) : nullptr;
}

double PaneCardView::contentHeight() const {
    double tabs = tabsShown_.size() >= 2 ? PaneCardGeometry::tabBarHeight : 0;
    QWidget* panel = panelWidget();
    double panelHeight = panel ? std::max(panel->sizeHint().height(), panel->minimumHeight()) : 0;
    return panelHeight + tabs;
}

void PaneCardView::layoutPieces() {
    int w = width();
    header_->setGeometry(0, 0, w, headerBand);
    int tabs = tabsShown_.size() >= 2 ? static_cast<int>(PaneCardGeometry::tabBarHeight) : 0;
    tabRow_->setGeometry(0, headerBand, w, tabs);
    body_->setGeometry(0, headerBand + tabs, w, std::max(height() - headerBand - tabs, 0));
    grip_->setGeometry(entry_.side == PaneSide::right ? w - gripWidth : 0, 0, gripWidth, height());
    grip_->raise();
}

void PaneCardView::resizeEvent(QResizeEvent*) {
    layoutPieces();
}

void PaneCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(surface, ShellStyle::windowBackground());
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.12), 1));
    painter.drawPath(surface);
    if (!entry_.collapsed) {
        painter.fillRect(QRectF(0, headerBand - 1, width(), 1),
                         ShellStyle::withAlpha(ShellStyle::primary(), 0.12));
    }
}

bool PaneCardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != header_ && watched != icon_ && watched != title_ && watched != summary_) {
        // A panel: only its wish for another size matters here.
        if (event->type() == QEvent::LayoutRequest && onContentChanged) {
            onContentChanged();
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::ContextMenu:
        headerMenu()->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressAt_ = mouse->globalPosition().toPoint();
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!pressAt_) {
            return false;
        }
        QPoint travel = mouse->globalPosition().toPoint() - *pressAt_;
        if (!dragging_ && std::hypot(travel.x(), travel.y()) < dragThreshold) {
            return false;
        }
        dragging_ = true;
        store_.dragChanged(group_, {static_cast<double>(travel.x()), static_cast<double>(travel.y())});
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        bool wasDragging = dragging_;
        dragging_ = false;
        pressAt_.reset();
        if (wasDragging) {
            QPoint at =
                toHost ? toHost(mouse->globalPosition().toPoint()) : mouse->globalPosition().toPoint();
            store_.endDrag(group_, {static_cast<double>(at.x()), static_cast<double>(at.y())});
            if (store_.dragging() == group_) {
                store_.clearDrag();
            }
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace obrisk
