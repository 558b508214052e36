#include "App/Panes/Views/PaneCardView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/PaneGeometry.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Panes/Views/PaneTabBar.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>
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
        hover_ = new MotionValue(StageMotion::quick, 0, this);
        hover_->onChange = [this](double) { update(); };
    }
    PaneSide side = PaneSide::right;

    // The capsule's opacity now: 0.5 while dragging, else 0.32 under the pointer (reached on the
    // quick spring, linearly under reduced motion), else 0.
    double alpha() const { return origin_ ? 0.5 : 0.32 * std::clamp(hover_->value(), 0.0, 1.0); }
    bool resizing() const { return origin_.has_value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        double alpha = this->alpha();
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
    void enterEvent(QEnterEvent*) override { hoverTo(1); }
    void leaveEvent(QEvent*) override { hoverTo(0); }
    void mousePressEvent(QMouseEvent* event) override { pressX_ = event->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        double x = event->globalPosition().x();
        if (!origin_ && pressX_ && std::abs(x - *pressX_) < 1) {
            return;
        }
        if (!origin_) {
            origin_ = {x, store_.columnWidth(side).value_or(PaneWidths::narrowest)};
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
    void mouseDoubleClickEvent(QMouseEvent*) override { store_.setWidth(PaneWidths::narrowest, side); }

private:
    void hoverTo(double target) {
        if (MotionValue::playsIn(this)) {
            hover_->setTarget(target);
        } else {
            hover_->jump(target);
        }
    }

    PaneStore& store_;
    MotionValue* hover_ = nullptr;
    std::optional<double> pressX_;
    std::optional<std::pair<double, double>> origin_;
};

} // namespace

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
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(ShellStyle::monospacedDigits(11));
    colourText(summary_, ShellStyle::secondary());
    // One line that gives way to the buttons: a long summary is cut, never wrapped or widening.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    summary_->hide();
    summaryMotion_ = new WidgetMotion(summary_, StageMotion::gentle, StageMotion::fade, this);
    collapse_ = new ToolButton(header_);
    collapse_->onClick = [this] {
        bool seen = pressedCollapsed_.value_or(entry_.collapsed);
        pressedCollapsed_.reset();
        store_.collapse(group_, seen);
    };
    collapse_->installEventFilter(this);
    close_ = new ToolButton(header_);
    close_->setState({.title = "Close " + std::string(title(group)), .symbol = "xmark"});
    close_->onClick = [this] { store_.close(group_); };
    row->addWidget(label);
    row->addSpacing(2);
    row->addWidget(summary_, 1);
    // The title area keeps all room the buttons leave, summary shown or not.
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(collapse_);
    row->addWidget(close_);
    for (QWidget* w : {static_cast<QWidget*>(header_), static_cast<QWidget*>(icon_),
                       static_cast<QWidget*>(title_), static_cast<QWidget*>(summary_)}) {
        w->installEventFilter(this);
    }
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("PaneCardBody"));
    tabBar_ = new PaneTabBar(store_, group_, body_);
    // A tab row that comes or goes moves the panel under it and the card's height with it.
    tabBar_->onHeightChange = [this] {
        layoutPieces();
        if (onContentHeightChange) {
            onContentHeightChange();
        }
    };
    groupContent_ = new PaneGroupContent(store_, group_, content_, this);
    contentScroll_ = bareScrollArea(body_);
    contentScroll_->setWidgetResizable(false);
    // The card paints its own surface; the content stays see-through on it, as before the scroll.
    setSeeThroughContent(*contentScroll_, groupContent_);
    groupContent_->onHeightChange = [this] {
        if (onContentHeightChange) {
            onContentHeightChange();
        }
    };
    grip_ = new ResizeGrip(store_, this);
    menu_ = new QMenu(this);
    chevron_ = new MotionValue(StageMotion::gentle, 0, this);
    chevron_->onChange = [this](double) { collapse_->setSymbolRotation(chevronAngle()); };
    contentFade_ = new MotionValue(StageMotion::gentle, 1, this);
    contentFade_->onChange = [this](double shown) {
        setOpacity(tabBar_, std::clamp(shown, 0.0, 1.0));
        setOpacity(groupContent_, std::clamp(shown, 0.0, 1.0));
    };
    separator_ = new MotionValue(StageMotion::gentle, 1, this);
    separator_->onChange = [this](double) { update(0, headerBand - 1, width(), 1); };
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
    if (followRow_ == nullptr && !buttons.empty()) {
        followRow_ = new QWidget(header_);
        followRow_->setAccessibleName(QStringLiteral("Device to follow"));
        auto* row = new QHBoxLayout(followRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // Between the title area and the collapse button.
        headerRow_->insertWidget(headerRow_->indexOf(collapse_), followRow_);
    }
    while (follow_.size() < buttons.size()) {
        auto* button = new ToolButton(followRow_);
        static_cast<QHBoxLayout*>(followRow_->layout())->addWidget(button);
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
    // What is seen follows once the event that changed the card has been handled.
    if (!seenCollapsed_) {
        seenCollapsed_ = entry.collapsed;
    } else if (*seenCollapsed_ != entry.collapsed) {
        QMetaObject::invokeMethod(
            this, [this] { seenCollapsed_ = entry_.collapsed; }, Qt::QueuedConnection);
    }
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
    // Under reduced motion the card's height changes at once, so its tabs and panel fade instead
    // (without it they stay opaque while the card's height moves).
    double content = entry.collapsed && ReducedMotion::isOn() ? 0 : 1;
    if (contentFade_->target() != content) {
        if (MotionValue::playsIn(this)) {
            contentFade_->setTarget(content);
        } else {
            contentFade_->jump(content);
        }
    }
    // The separator fades out as the card collapses (linearly under reduced motion).
    double separator = entry.collapsed ? 0 : 1;
    if (separator_->target() != separator) {
        if (MotionValue::playsIn(this)) {
            separator_->setTarget(separator);
        } else {
            separator_->jump(separator);
        }
    }
    refreshSummary();
    tabBar_->refresh();
    groupContent_->refresh();
    refreshPairSwitch();
    grip_->setVisible(!entry.collapsed);
    static_cast<ResizeGrip*>(grip_)->side = entry.side;
    groupContent_->setAttribute(Qt::WA_TransparentForMouseEvents, entry.collapsed);
    contentScroll_->setAttribute(Qt::WA_TransparentForMouseEvents, entry.collapsed);
    contentScroll_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, entry.collapsed);
    layoutPieces();
    update();
}

void PaneCardView::refreshSummary() {
    std::optional<std::string> line =
        entry_.collapsed ? PaneSummary::ofGroup(group_, store_.tab(group_), summaries_) : std::nullopt;
    // The summary fades in and out; it keeps its last text while it fades out.
    if (line) {
        summary_->setText(QString::fromStdString(*line));
    }
    summaryMotion_->setShown(line.has_value());
}

PaneSegments* PaneCardView::tabBar() const {
    return tabBar_->track();
}

QWidget* PaneCardView::panelWidget() const {
    return groupContent_->panelWidget();
}

double PaneCardView::contentHeight() const {
    return groupContent_->contentHeight() + tabBar_->barHeight();
}

void PaneCardView::layoutPieces() {
    int w = width();
    header_->setGeometry(0, 0, w, headerBand);
    int tabs = tabBar_->barHeight();
    body_->setGeometry(0, headerBand, w, std::max(height() - headerBand, 0));
    body_->setVisible(!entry_.collapsed || height() > headerBand);
    tabBar_->setGeometry(0, 0, w, tabs);
    const int room = std::max(height() - headerBand - tabs, 0);
    contentScroll_->setGeometry(0, tabs, w, room);
    // The content fills the room, and is never laid out shorter than its rows need: what the room
    // leaves out is scrolled to, not squeezed.
    groupContent_->resize(w, std::max(room, groupContent_->minimumSizeHint().height()));
    grip_->setGeometry(entry_.side == PaneSide::right ? w - gripWidth : 0, 0, gripWidth, height());
    grip_->raise();
}

void PaneCardView::resizeEvent(QResizeEvent*) {
    layoutPieces();
}

void PaneCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRectF surface(rect());
    beginPaneSurface(painter, surface, 14);
    if (separatorOpacity() > 0) {
        painter.fillRect(QRectF(0, headerBand - 1, width(), 1),
                         ShellStyle::withAlpha(ShellStyle::hairline(), separatorOpacity()));
    }
    endPaneSurface(painter, surface, 14);
}

double PaneCardView::resizeGripAlpha() const {
    return static_cast<const ResizeGrip*>(grip_)->alpha();
}

bool PaneCardView::isResizing() const {
    return static_cast<const ResizeGrip*>(grip_)->resizing();
}

double PaneCardView::contentOpacity() const {
    return std::clamp(contentFade_->value(), 0.0, 1.0);
}

double PaneCardView::separatorOpacity() const {
    return std::clamp(separator_->value(), 0.0, 1.0);
}

bool PaneCardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == collapse_) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressedCollapsed_ = seenCollapsed_;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A press that ended off the button clicked nothing: a later click by key or by a
            // screen reader acts on the card as it is then.
            QMetaObject::invokeMethod(
                this, [this] { pressedCollapsed_.reset(); }, Qt::QueuedConnection);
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
        store_.columns().dragChanged(group_,
                                     {static_cast<double>(travel.x()), static_cast<double>(travel.y())});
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
            store_.columns().endDrag(group_, {static_cast<double>(at.x()), static_cast<double>(at.y())});
            if (store_.columns().dragging() == group_) {
                store_.columns().clearDrag();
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
