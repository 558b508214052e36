#include "App/Shell/Views/StageFooter.h"

#include "App/Feedback/CrashNotice.h"
#include "App/Shell/Views/OpenURLField.h"
#include "App/Shell/Views/ReducedMotion.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/StageCards.h"
#include "App/Shell/Views/ToolButton.h"
#include "App/Shell/Views/WidgetMotion.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <memory>

namespace obrisk {

namespace stagefooter_detail {

QString footerText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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

QLabel* footerLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ShellStyle::font(size, weight));
    label->setWordWrap(true);
    // At most two lines.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    return label;
}

// A message as wide as its text up to the room it is given, in one line cut with an ellipsis or
// wrapped into at most two; its text stays whole.
class MessageLabel : public QLabel {
public:
    MessageLabel(const QString& text, bool oneLine, QWidget* parent)
        : QLabel(text, parent), oneLine_(oneLine) {
        setFont(ShellStyle::font(12));
        setWordWrap(!oneLine);
        setMaximumHeight(fontMetrics().lineSpacing() * (oneLine ? 1 : 2) + 2);
    }
    QSize sizeHint() const override {
        int width = fontMetrics().horizontalAdvance(text()) + 2;
        int height = oneLine_ ? fontMetrics().height() : heightForWidth(width);
        return {width, std::min(height, maximumHeight())};
    }
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 6, oneLine_ ? fontMetrics().height() : 0};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!oneLine_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }

private:
    bool oneLine_;
};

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

QString seconds(double value) {
    return value < 10 ? QString::number(value, 'f', 1) + QStringLiteral(" s")
                      : QString::number(std::lround(value)) + QStringLiteral(" s");
}

} // namespace stagefooter_detail

StageFooter::StageFooter(ShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("StageFooter"));
    setMaximumWidth(static_cast<int>(StageFooterItems::widest));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(static_cast<int>(StageFooterItems::spacing));
    subscription_ = model_.observe([this] { refresh(); });
    refresh();
}

void StageFooter::setSingleLine(bool single) {
    if (single == singleLine_) {
        return;
    }
    singleLine_ = single;
    made_ = false;
    refresh();
}

void StageFooter::refresh() {
    std::optional<std::string> notice = model_.notice();
    if (notice != notice_) {
        notice_ = notice;
        // The model clears it 5 s after its last change, unless it is about a lease.
        if (notice) {
            model_.clearNoticeSoon();
        }
    }
    StageFooterItems items = StageFooterItems::of(model_);
    shell::PairState pair = model_.pair();
    bool leftSame = made_ && items.agent == items_.agent;
    bool rightSame = made_ && items.right == items_.right && items.message == items_.message &&
                     (items.right != StageFooterItems::Right::pairLine || pair == pair_);
    StageFooterItems::Left oldLeft = items_.agent.kind;
    StageFooterItems::Right oldRight = items_.right;
    items_ = std::move(items);
    pair_ = pair;
    made_ = true;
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
    for (const QPointer<MotionValue>& motion : motions_) {
        if (motion) {
            moving.push_back(motion);
        }
    }
    return moving;
}

void StageFooter::bring(QWidget* item, StageFooterItems::Motion motion) {
    // Shown by the row once laid out, as any new item; it starts at no opacity.
    if (item != nullptr && !MotionValue::isInstant() && window()->isVisible()) {
        animate(item, motion, true);
    }
}

void StageFooter::retire(QWidget* item, StageFooterItems::Motion motion) {
    if (item == nullptr) {
        return;
    }
    if (MotionValue::isInstant() || !item->isVisible() || !window()->isVisible()) {
        delete item;
        return;
    }
    // Out of the row, it fades where it stood and goes at rest.
    row_->removeWidget(item);
    animate(item, motion, false);
}

void StageFooter::animate(QWidget* item, StageFooterItems::Motion motion, bool entering) {
    std::erase_if(motions_, [](const QPointer<MotionValue>& motion) { return motion.isNull(); });
    // Owned by the item: they go with it.
    auto* value = new MotionValue(motion.spring, entering ? 0 : 1, item);
    auto* effect = new QGraphicsOpacityEffect(item);
    effect->setOpacity(entering ? 0 : 1);
    item->setGraphicsEffect(effect);
    if (motionClock) {
        value->setClock(motionClock);
    }
    bool reduced = ReducedMotion::isOn();
    QPointer<QWidget> guarded(item);
    // The rectangle the row gives the item, and the one last set here: when they differ, the row
    // has placed the item since, and its place is the new base.
    auto base = std::make_shared<std::pair<QRect, QRect>>();
    value->onChange = [this, guarded, value, effect, motion, reduced, base](double shown) {
        if (!guarded) {
            return;
        }
        if (!value->isMoving()) {
            if (value->target() == 0) {
                guarded->hide();
                guarded->deleteLater();
                return;
            }
            guarded->setGraphicsEffect(nullptr);
            if (base->first.isValid()) {
                guarded->setGeometry(base->first);
            }
            row_->invalidate();
            return;
        }
        StageMotion::Look look = StageMotion::look(motion.transition, shown, reduced);
        effect->setOpacity(look.opacity);
        if (guarded->geometry() != base->second) {
            base->first = guarded->geometry();
        }
        if (base->first.isValid()) {
            base->second = scaledAboutCentre(base->first, look.scale)
                               .translated(0, static_cast<int>(std::lround(look.offset)));
            guarded->setGeometry(base->second);
        }
    };
    motions_.emplace_back(value);
    value->setTarget(entering ? 1 : 0);
}

QWidget* StageFooter::makeLeft() {
    return makeAgentStatus(model_, items_.agent, this);
}

QWidget* makeAgentStatus(ShellModel& model, const AgentStatusItem& item, QWidget* parent) {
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
        auto* capsule = new FooterCapsule(parent, QMargins(12, 4, 4, 4));
        capsule->setObjectName(QStringLiteral("AgentPill"));
        const shell::AgentActivity& activity = *item.activity;
        QString text = footerText(activity.client);
        if (!activity.action.empty()) {
            text += QStringLiteral(" · ") + footerText(activity.action);
        }
        auto* dot = new QLabel(QStringLiteral("●"), capsule);
        dot->setFont(ShellStyle::font(9));
        QPalette colours = dot->palette();
        colours.setColor(QPalette::WindowText, ShellStyle::green());
        dot->setPalette(colours);
        capsule->row->addWidget(dot);
        capsule->row->addWidget(footerLabel(text, 11, QFont::Medium, capsule));
        auto* stop = new ToolButton(
            ToolButtonState{.title = "Take control back from " + activity.client, .symbol = "stop.fill"},
            [&model, activity] { model.stopAgent(activity); }, capsule);
        stop->setObjectName(QStringLiteral("StopAgent"));
        capsule->row->addWidget(stop);
        return capsule;
    }
    case AgentStatusItem::Kind::recentCall: {
        auto* capsule = new FooterCapsule(parent, QMargins(12, 6, 12, 6));
        capsule->setObjectName(QStringLiteral("RecentCall"));
        QString text = footerText(item.call->tool) + QStringLiteral(" on ") + footerText(item.deviceName) +
                       QStringLiteral(" · ") + seconds(item.call->duration.value_or(0));
        capsule->row->addWidget(footerLabel(text, 11, QFont::Medium, capsule));
        return capsule;
    }
    }
    return nullptr;
}

QWidget* StageFooter::makeRight() {
    using namespace stagefooter_detail;
    switch (items_.right) {
    case StageFooterItems::Right::none:
        return nullptr;
    case StageFooterItems::Right::urlField:
        return new OpenURLField(model_, this);
    case StageFooterItems::Right::message: {
        auto* capsule = new FooterCapsule(this, QMargins(12, 7, 12, 7));
        capsule->setObjectName(QStringLiteral("Notice"));
        capsule->row->addWidget(new MessageLabel(footerText(items_.message), singleLine_, capsule), 1);
        // A message longer than its lines is read whole here.
        capsule->setToolTip(footerText(items_.message));
        // Its ideal height for the width it gets: two wrapped lines are taller than one.
        QSizePolicy policy(QSizePolicy::Preferred, singleLine_ ? QSizePolicy::Fixed : QSizePolicy::Preferred);
        policy.setHeightForWidth(!singleLine_);
        capsule->setSizePolicy(policy);
        return capsule;
    }
    case StageFooterItems::Right::crashNotice: {
        auto* capsule = new FooterCapsule(this, QMargins(12, 4, 6, 4));
        capsule->setObjectName(QStringLiteral("CrashNotice"));
        capsule->row->addWidget(footerLabel(footerText(CrashNotice::message), 11, QFont::Normal, capsule), 1);
        QPushButton* save = footerButton(footerText(CrashNotice::saveTitle), capsule);
        QPushButton* dismiss = footerButton(footerText(CrashNotice::dismissLabel), capsule);
        QObject::connect(save, &QPushButton::clicked, capsule, [this] { model_.openFeedback(); });
        QObject::connect(dismiss, &QPushButton::clicked, capsule, [this] { model_.dismissCrashNotice(); });
        capsule->row->addWidget(save);
        capsule->row->addWidget(dismiss);
        return capsule;
    }
    case StageFooterItems::Right::pairLine: {
        auto* capsule = new FooterCapsule(this, QMargins(12, 4, 6, 4));
        capsule->setObjectName(QStringLiteral("PairLine"));
        std::string text = pair_.progress.empty() ? std::string("iOS + Android") : pair_.progress;
        if (pair_.phase == shell::PairState::Phase::starting ||
            pair_.phase == shell::PairState::Phase::stopping) {
            auto* ring = new ProgressRing(12, capsule);
            ring->setObjectName(QStringLiteral("PairProgress"));
            capsule->row->addWidget(ring, 0, Qt::AlignVCenter);
        }
        QLabel* label = footerLabel(footerText(text), 11, QFont::Medium, capsule);
        label->setWordWrap(false); // one line: the step, or the profile and what both cost
        capsule->row->addWidget(label, 1);
        if (pair_.canStop && pair_.phase == shell::PairState::Phase::running) {
            QPushButton* stop = footerButton(QStringLiteral("Stop Both"), capsule);
            stop->setToolTip(QStringLiteral("Shuts both devices down and puts back what Lean changed"));
            QObject::connect(stop, &QPushButton::clicked, capsule, [this] { model_.stopPair(); });
            capsule->row->addWidget(stop);
        }
        return capsule;
    }
    }
    return nullptr;
}

} // namespace obrisk
