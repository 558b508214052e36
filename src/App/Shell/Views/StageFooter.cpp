#include "App/Shell/Views/StageFooter.h"

#include "App/Control/Views/AgentPillView.h"
#include "App/Control/Views/AgentRecentCallBadge.h"
#include "App/Kit/CountLabel.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Kit/WrappedLines.h"
#include "App/Shell/Views/CrashNoticeView.h"
#include "App/Shell/Views/OpenURLField.h"
#include "App/ShellAreas/ShellAgents.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellStage.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace obrisk {

namespace stagefooter_detail {

QString footerText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The pair line's words: its step or reading, or what it is while neither has come.
QString pairLineText(const shell::PairState& pair) {
    return footerText(pair.progress.empty() ? std::string_view("iOS + Android")
                                            : std::string_view(pair.progress));
}

// The presence's record of a call, as the agent pill and the recent-action badge read it.
AgentCallRecord callRecord(const shell::AgentCall& call, const std::string& device,
                           const std::optional<std::string>& leaseID) {
    AgentCallRecord record;
    record.id = call.id;
    record.device = device;
    record.tool = call.tool;
    record.started = call.started;
    record.leaseID = leaseID;
    record.duration = call.duration;
    record.error = call.error;
    record.failed = call.failed;
    return record;
}

// Whether two pill items show the same agent's lease on the same device: the pill then stays and
// only its call line changes.
bool sameDriver(const AgentStatusItem& a, const AgentStatusItem& b) {
    return a.kind == AgentStatusItem::Kind::agentPill && b.kind == a.kind && a.activity && b.activity &&
           a.activity->device == b.activity->device && a.activity->leaseID == b.activity->leaseID &&
           a.activity->client == b.activity->client && a.deviceName == b.deviceName;
}

void showAgentPill(AgentPillView& pill, ShellAgents& agents, const AgentStatusItem& item) {
    const shell::AgentActivity& driving = *item.activity;
    AgentActivity activity{.device = driving.device, .client = driving.client, .leaseID = driving.leaseID};
    std::optional<AgentCallRecord> call;
    if (item.call) {
        call = callRecord(*item.call, driving.device, driving.leaseID);
    }
    pill.setInputs(activity, item.deviceName, call, [&agents, driving] { agents.stopAgent(driving); });
}

// A glass capsule around its children.
class FooterCapsule : public QWidget {
public:
    FooterCapsule(QWidget* parent, QMargins padding) : QWidget(parent) {
        row = new QHBoxLayout(this);
        row->setContentsMargins(padding);
        row->setSpacing(6);
    }
    QHBoxLayout* row;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        ShellStyle::paintGlass(painter, box, std::min(box.height() / 2, 18.0));
    }
};

// A footer text as wide as it would be up to the room it is given, in one line cut with an
// ellipsis or wrapped into at most two whose last is cut; its text stays whole (the tooltip reads
// it). A label left to itself centres a text taller than its lines and cuts the first and last in
// half.
class MessageLabel : public QLabel {
public:
    MessageLabel(const QString& text, bool oneLine, QWidget* parent)
        : QLabel(text, parent), oneLine_(oneLine) {
        setWordWrap(!oneLine);
    }
    int lines() const { return oneLine_ ? 1 : 2; }
    int heightForWidth(int width) const override {
        int shown = static_cast<int>(StageFooter::shownLines(text(), font(), width, lines()).size());
        return std::max(shown, 1) * fontMetrics().height();
    }
    QSize sizeHint() const override {
        int width = fontMetrics().horizontalAdvance(text()) + 2;
        return {width, oneLine_ ? fontMetrics().height() : heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 6, fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        QRect room = contentsRect();
        std::vector<QString> shown = StageFooter::shownLines(text(), font(), room.width(), lines());
        // Wrapped lines as the toolkit sets them, closer when the row gives a little less room.
        int spacing = fontMetrics().height();
        if (!shown.empty()) {
            spacing = std::min(spacing, std::max(room.height() / static_cast<int>(shown.size()), 1));
        }
        // The lines sit in the middle of the label as a block, whole.
        int top = room.top() + std::max(0, (room.height() - static_cast<int>(shown.size()) * spacing) / 2);
        for (const QString& line : shown) {
            painter.drawText(QRect(room.left(), top, room.width(), spacing), Qt::AlignLeft | Qt::AlignVCenter,
                             line);
            top += spacing;
        }
    }

private:
    bool oneLine_;
};

QLabel* footerLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent) {
    auto* label = new MessageLabel(text, false, parent);
    label->setFont(ShellStyle::font(size, weight));
    return label;
}

QPushButton* footerButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(ShellStyle::font(11, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 9px; padding: "
                       "3px 10px; } QPushButton:hover { background: %2; }")
            .arg(ShellStyle::controlFill().name(QColor::HexArgb),
                 ShellStyle::hoverFill().name(QColor::HexArgb)));
    return button;
}

QRect between(const QRect& from, const QRect& to, double progress) {
    auto mix = [progress](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * progress)); };
    return {QPoint(mix(from.left(), to.left()), mix(from.top(), to.top())),
            QSize(mix(from.width(), to.width()), mix(from.height(), to.height()))};
}

// Where one item of the row is drawn while it moves: the place the row gives it, reached from where
// it was drawn when the row last changed beside it (a slide), with its coming or going look on top.
// The row may place the item again at any time (a new layout); that place is then the one it heads
// for, taken as the row sets it so the item is never drawn there part way. Owned by the item.
class ItemMotion : public QObject {
public:
    static ItemMotion* of(QWidget* item) {
        for (QObject* child : item->children()) {
            if (auto* motion = dynamic_cast<ItemMotion*>(child)) {
                return motion;
            }
        }
        return nullptr;
    }
    static ItemMotion* ensure(QWidget* item, const MotionValue::Clock& clock, std::function<void()> atRest) {
        ItemMotion* motion = of(item);
        return motion != nullptr ? motion : new ItemMotion(item, clock, std::move(atRest));
    }

    void enter(StageFooterItems::Motion motion) {
        transition_ = motion.transition;
        reduced_ = ReducedMotion::isOn();
        quietly([this] { presence_.jump(0); });
        presence_.setTarget(1, motion.spring);
        apply();
    }

    void leave(StageFooterItems::Motion motion) {
        // It stays where it is drawn now, without the row.
        row_ = base();
        quietly([this] { slide_.jump(1); });
        transition_ = motion.transition;
        reduced_ = ReducedMotion::isOn();
        presence_.setTarget(0, motion.spring);
        apply();
    }

    void slide(StageMotion::Spring spring) {
        from_ = base();
        quietly([this] { slide_.jump(0); });
        slide_.setTarget(1, spring);
        apply();
    }

    void collectMoving(std::vector<MotionValue*>& moving) {
        for (MotionValue* value : {&presence_, &slide_}) {
            if (value->isMoving()) {
                moving.push_back(value);
            }
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !placing_ && isMoving() &&
            item_->geometry() != drawn_) {
            apply();
        }
        return false;
    }

private:
    ItemMotion(QWidget* item, const MotionValue::Clock& clock, std::function<void()> atRest)
        : QObject(item), item_(item), atRest_(std::move(atRest)), presence_(StageMotion::gentle, 1, this),
          slide_(StageMotion::gentle, 1, this), row_(item->geometry()), drawn_(row_) {
        for (MotionValue* value : {&presence_, &slide_}) {
            if (clock) {
                value->setClock(clock);
            }
            value->onChange = [this](double) { apply(); };
        }
        item->installEventFilter(this);
    }

    // A value set before its motion starts: nothing to draw for it yet.
    void quietly(const std::function<void()>& set) {
        quiet_ = true;
        set();
        quiet_ = false;
    }

    bool isMoving() const { return presence_.isMoving() || slide_.isMoving(); }
    QRect base() const { return slide_.isMoving() ? between(from_, row_, slide_.value()) : row_; }

    void apply() {
        if (quiet_) {
            return;
        }
        if (item_->geometry() != drawn_) {
            row_ = item_->geometry(); // placed by the row since
        }
        if (!presence_.isMoving() && presence_.target() == 0) {
            item_->hide();
            item_->deleteLater();
            return;
        }
        QRect place = base();
        if (presence_.isMoving()) {
            StageMotion::Look look = StageMotion::look(transition_, presence_.value(), reduced_);
            setOpacity(item_, look.opacity);
            place = scaledAboutCentre(place, look.scale)
                        .translated(0, static_cast<int>(std::lround(look.offset)));
        } else {
            setOpacity(item_, 1);
        }
        placing_ = true;
        item_->setGeometry(place);
        placing_ = false;
        drawn_ = item_->geometry();
        if (!isMoving() && atRest_) {
            atRest_();
        }
    }

    QWidget* item_;
    std::function<void()> atRest_;
    MotionValue presence_; // 0 gone .. 1 in
    MotionValue slide_; // 0 where it was drawn .. 1 at the row's place
    StageMotion::Transition transition_ = StageMotion::fade;
    bool reduced_ = false;
    QRect from_;
    QRect row_;
    QRect drawn_;
    bool placing_ = false;
    bool quiet_ = false;
};

} // namespace stagefooter_detail

StageFooter::StageFooter(Areas areas, QWidget* parent) : QWidget(parent), areas_(areas) {
    setObjectName(QStringLiteral("StageFooter"));
    setMaximumWidth(static_cast<int>(StageFooterItems::widest));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(static_cast<int>(StageFooterItems::spacing));
    subscription_ = areas_.inventory.observe([this] { refresh(); });
    refresh();
}

void StageFooter::setTightRow(bool tight) {
    if (tight == tightRow_) {
        return;
    }
    tightRow_ = tight;
    made_ = false;
    refresh();
}

void StageFooter::refresh() {
    std::optional<std::string> notice = areas_.stage.notice();
    if (notice != notice_) {
        notice_ = notice;
        // The model clears it 5 s after its last change, unless it is about a lease.
        if (notice) {
            areas_.stage.clearNoticeSoon();
        }
    }
    StageFooterItems items =
        StageFooterItems::of({areas_.inventory, areas_.stage, areas_.picture, areas_.pair, areas_.agents});
    shell::PairState pair = areas_.pair.state();
    bool leftSame = made_ && items.agent == items_.agent;
    // The same agent still drives the device: its pill stays and takes the newer call.
    if (!leftSame && made_ && stagefooter_detail::sameDriver(items.agent, items_.agent)) {
        if (auto* pill = dynamic_cast<AgentPillView*>(left_)) {
            stagefooter_detail::showAgentPill(*pill, areas_.agents, items.agent);
            leftSame = true;
        }
    }
    // A running pair's usage changes every few seconds: its line keeps its widgets and only its text
    // changes, so a press on Stop Both is never lost to a line made anew between press and release.
    bool pairTextOnly = false;
    if (made_ && items.right == StageFooterItems::Right::pairLine && items_.right == items.right &&
        pair.progress != pair_.progress) {
        shell::PairState sameText = pair;
        sameText.progress = pair_.progress;
        pairTextOnly = sameText == pair_;
    }
    bool rightSame = made_ && items.right == items_.right && items.message == items_.message &&
                     (items.right != StageFooterItems::Right::pairLine || pair == pair_ || pairTextOnly);
    if (pairTextOnly && right_ != nullptr) {
        showPairLineText(*right_, pair);
    }
    StageFooterItems::Left oldLeft = items_.agent.kind;
    StageFooterItems::Right oldRight = items_.right;
    items_ = std::move(items);
    pair_ = pair;
    made_ = true;
    // What stays follows the row to its new place, with the motion of what changed beside it.
    if (leftSame != rightSame) {
        slide(leftSame ? left_ : right_, StageFooterItems::rowSpring(!leftSame));
    }
    if (!leftSame) {
        retire(left_, StageFooterItems::motionOf(oldLeft));
        left_ = makeLeft();
    }
    if (!rightSame) {
        retire(right_, StageFooterItems::motionOf(oldRight));
        right_ = makeRight();
    }
    while (row_->count() > 0) {
        delete row_->takeAt(0);
    }
    row_->addStretch(1);
    if (left_ != nullptr) {
        row_->addWidget(left_);
    }
    // Each item as wide as it would be, as far as the row allows; the stretches take the rest.
    if (right_ != nullptr) {
        row_->addWidget(right_, 0, Qt::AlignVCenter);
    }
    row_->addStretch(1);
    if (!leftSame) {
        bring(left_, StageFooterItems::motionOf(items_.agent.kind));
    }
    if (!rightSame) {
        bring(right_, StageFooterItems::motionOf(items_.right));
    }
}

std::vector<MotionValue*> StageFooter::motions() const {
    std::vector<MotionValue*> moving;
    for (const QPointer<QWidget>& item : moving_) {
        if (stagefooter_detail::ItemMotion* motion =
                item ? stagefooter_detail::ItemMotion::of(item) : nullptr) {
            motion->collectMoving(moving);
        }
    }
    return moving;
}

bool StageFooter::moves(QWidget* item) const {
    return item != nullptr && MotionValue::playsIn(this);
}

stagefooter_detail::ItemMotion* StageFooter::motionFor(QWidget* item) {
    std::erase_if(moving_, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
    if (std::find(moving_.begin(), moving_.end(), item) == moving_.end()) {
        moving_.emplace_back(item);
    }
    return stagefooter_detail::ItemMotion::ensure(item, motionClock, [this] { row_->invalidate(); });
}

void StageFooter::bring(QWidget* item, StageFooterItems::Motion motion) {
    // Shown by the row once laid out, as any new item; it starts at no opacity.
    if (moves(item)) {
        motionFor(item)->enter(motion);
    }
}

void StageFooter::retire(QWidget* item, StageFooterItems::Motion motion) {
    if (item == nullptr) {
        return;
    }
    if (!moves(item) || !item->isVisible()) {
        delete item;
        return;
    }
    // Out of the row, it fades where it stood and goes at rest.
    row_->removeWidget(item);
    motionFor(item)->leave(motion);
}

void StageFooter::slide(QWidget* item, StageMotion::Spring spring) {
    if (moves(item) && item->isVisible()) {
        motionFor(item)->slide(spring);
    }
}

QWidget* StageFooter::makeLeft() {
    QWidget* item = makeAgentStatus(areas_.agents, items_.agent, this);
    if (auto* badge = dynamic_cast<AgentRecentCallBadge*>(item)) {
        // Its five seconds over, the badge leaves the row the way it came; from its own timer, so
        // it goes once that has returned.
        QPointer<QWidget> shown = badge;
        badge->onExpired = [this, shown] {
            QTimer::singleShot(0, this, [this, shown] {
                if (shown && left_ == shown) {
                    retire(left_, StageFooterItems::motionOf(StageFooterItems::Left::recentCall));
                    left_ = nullptr;
                }
            });
        };
    }
    return item;
}

QWidget* makeAgentStatus(ShellAgents& agents, const AgentStatusItem& item, QWidget* parent) {
    using namespace stagefooter_detail;
    switch (item.kind) {
    case AgentStatusItem::Kind::none:
        return nullptr;
    case AgentStatusItem::Kind::label: {
        auto* capsule = new FooterCapsule(parent, QMargins(12, 6, 12, 6));
        capsule->setObjectName(QStringLiteral("ControlLabel"));
        capsule->row->addWidget(footerLabel(footerText(item.label), 11, QFont::Medium, capsule));
        return capsule;
    }
    case AgentStatusItem::Kind::agentPill: {
        auto* pill = new AgentPillView(parent);
        pill->setObjectName(QStringLiteral("AgentPill"));
        showAgentPill(*pill, agents, item);
        return pill;
    }
    case AgentStatusItem::Kind::recentCall: {
        auto* badge = new AgentRecentCallBadge(parent);
        badge->setObjectName(QStringLiteral("RecentCall"));
        badge->setCall(callRecord(*item.call, std::string(), std::nullopt), item.deviceName);
        return badge;
    }
    }
    return nullptr;
}

void fillPairLine(QWidget& line, QHBoxLayout& row, const shell::PairState& pair, std::function<void()> stop) {
    using namespace stagefooter_detail;
    while (QLayoutItem* item = row.takeAt(0)) {
        delete item->widget();
        delete item;
    }
    line.setObjectName(QStringLiteral("PairLine"));
    line.setAccessibleName(QStringLiteral("iOS and Android pair"));
    row.setSpacing(8);
    if (pair.phase == shell::PairState::Phase::starting || pair.phase == shell::PairState::Phase::stopping) {
        auto* ring = new ProgressRing(12, &line);
        ring->setObjectName(QStringLiteral("PairProgress"));
        row.addWidget(ring, 0, Qt::AlignVCenter);
    }
    // One line: the step, or the profile and what both cost, whose figures roll up as they change.
    QLabel* label = nullptr;
    if (pair.phase == shell::PairState::Phase::running) {
        auto* mark = new QLabel(&line);
        mark->setObjectName(QStringLiteral("PairMark"));
        mark->setPixmap(Symbols::pixmap(QStringLiteral("rectangle.split.2x1"), 12, ShellStyle::secondary(),
                                        line.devicePixelRatioF()));
        mark->setAccessibleName(QString());
        row.addWidget(mark, 0, Qt::AlignVCenter);
        auto* usage = new CountLabel(&line, CountLabel::Roll::up);
        usage->setFont(ShellStyle::monospacedDigits(11, QFont::Medium));
        usage->setCount(pairLineText(pair));
        label = usage;
    } else {
        label = new MessageLabel(pairLineText(pair), true, &line);
        label->setFont(ShellStyle::font(11, QFont::Medium));
    }
    label->setObjectName(QStringLiteral("PairText"));
    row.addWidget(label, 1);
    if (stop) {
        QPushButton* button = footerButton(QStringLiteral("Stop Both"), &line);
        button->setToolTip(QStringLiteral("Shuts both devices down and puts back what Lean changed"));
        QObject::connect(button, &QPushButton::clicked, &line, std::move(stop));
        row.addWidget(button);
    }
}

void showPairLineText(QWidget& line, const shell::PairState& pair) {
    using namespace stagefooter_detail;
    if (auto* text = line.findChild<QLabel*>(QStringLiteral("PairText"))) {
        if (auto* usage = dynamic_cast<CountLabel*>(text)) {
            usage->setCount(pairLineText(pair));
        } else {
            text->setText(pairLineText(pair));
        }
        text->updateGeometry();
    }
}

QWidget* StageFooter::makeRight() {
    using namespace stagefooter_detail;
    switch (items_.right) {
    case StageFooterItems::Right::none:
        return nullptr;
    case StageFooterItems::Right::urlField:
        return new OpenURLField(areas_.inventory, areas_.picture, areas_.windows, areas_.commands, this);
    case StageFooterItems::Right::message: {
        const int padding = tightRow_ ? tightPadding : 7;
        auto* capsule = new FooterCapsule(this, QMargins(12, padding, 12, padding));
        capsule->setObjectName(QStringLiteral("Notice"));
        auto* message = new MessageLabel(footerText(items_.message), false, capsule);
        message->setFont(ShellStyle::font(12));
        capsule->row->addWidget(message, 1);
        // A message longer than its lines is read whole here.
        capsule->setToolTip(footerText(items_.message));
        // Its ideal height for the width it gets: two wrapped lines are taller than one.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        capsule->setSizePolicy(policy);
        return capsule;
    }
    case StageFooterItems::Right::crashNotice:
        // The same notice the welcome card shows.
        return makeCrashNotice(areas_.stage, this);
    case StageFooterItems::Right::pairLine: {
        auto* capsule = new FooterCapsule(this, QMargins(12, 4, 6, 4));
        std::function<void()> stop;
        if (pair_.canStop && pair_.phase == shell::PairState::Phase::running) {
            stop = [this] { areas_.pair.stopPair(); };
        }
        fillPairLine(*capsule, *capsule->row, pair_, std::move(stop));
        return capsule;
    }
    }
    return nullptr;
}

std::vector<QString> StageFooter::shownLines(const QString& text, const QFont& font, int width,
                                             int maxLines) {
    return wrappedLines(text, font, width, maxLines);
}

} // namespace obrisk
