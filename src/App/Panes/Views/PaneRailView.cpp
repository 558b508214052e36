#include "App/Panes/Views/PaneRailView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/PaneGeometry.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace panerail_detail {

// The name under a hovered rail button: 11-point text in a capsule, never cut short. It grows from
// `scale` about its centre as it comes and shrinks as it goes.
class Bubble : public QLabel {
public:
    explicit Bubble(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(ShellStyle::font(11, QFont::Medium));
        setContentsMargins(9, 5, 9, 5);
        setAlignment(Qt::AlignCenter);
    }
    double scale = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPointF centre = QRectF(rect()).center();
        scaleAbout(painter, centre, scale);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::windowBackground(), 0.96));
        painter.setPen(QPen(ShellStyle::hairline(), 1));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

class LiveDot : public QWidget {
public:
    explicit LiveDot(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(6, 6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::green());
        painter.drawEllipse(QRectF(rect()));
    }
};

// Moves a widget to its place: on `spring` while it is on screen and motion is on, at once before
// its first place, while it is hidden or coming in, and under reduced motion.
class Glide : public QObject {
public:
    Glide(QWidget* widget, StageMotion::Spring spring)
        : QObject(widget), widget_(widget), value_(spring, 1, this) {
        value_.onChange = [this](double t) {
            auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
            widget_->move(mix(from_.x(), to_.x()), mix(from_.y(), to_.y()));
        };
    }
    void moveTo(const QRect& target, bool shown) {
        if (target == to_) {
            return;
        }
        bool glides = shown && widget_->isVisible() && !to_.isNull() && !ReducedMotion::isOn() &&
                      MotionValue::playsIn(widget_);
        from_ = glides ? widget_->pos() : target.topLeft();
        to_ = target;
        widget_->resize(target.size());
        if (glides) {
            value_.jump(0);
            value_.setTarget(1);
        } else {
            value_.jump(1);
            widget_->move(target.topLeft());
        }
    }
    const QRect& target() const { return to_; }

private:
    QWidget* widget_;
    MotionValue value_;
    QPoint from_;
    QRect to_;
};

} // namespace panerail_detail

PaneRailView::PaneRailView(PaneStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("PaneRail"));
    menu_ = new QMenu(this);
    overflow_ = new ToolButton(this);
    overflow_->setObjectName(QStringLiteral("RailOverflow"));
    overflow_->setState({.title = "More panes", .symbol = "chevron.down"});
    overflow_->onClick = [this] {
        overflowMenu()->popup(overflow_->mapToGlobal(QPoint(0, overflow_->height())));
    };
    for (PaneGroup group : allPaneGroups) {
        auto* button = new ToolButton(this);
        button->setObjectName(QStringLiteral("RailButton.") + QString::fromUtf8(rawValue(group).data()));
        button->onClick = [this, group] { store_.toggle(group); };
        button->setActiveFill(ShellStyle::withAlpha(ShellStyle::accent(), 0.28));
        button->installEventFilter(this);
        buttons_.push_back(button);
    }
    // The bubble stands under the rail, outside it, so it lives on the rail's parent.
    bubble_ = new panerail_detail::Bubble(parent);
    bubble_->hide();
    bubbleMotion_ = new WidgetMotion(bubble_, StageMotion::quick, StageMotion::scaled(0.9), this);
    bubbleMotion_->onLook = [this](const StageMotion::Look& look) {
        auto* bubble = static_cast<panerail_detail::Bubble*>(bubble_);
        bubble->scale = look.scale;
        bubble->update();
    };
    dot_ = new panerail_detail::LiveDot(this);
    dot_->hide();
    liveWatch_ = store_.networkLive.observe([this](const bool&) { refresh(); });
    hide();
    fade_ = new WidgetMotion(this, StageMotion::gentle, StageMotion::fade, this);
    glide_ = new panerail_detail::Glide(this, StageMotion::gentle);
    // A button glides to a new slot on the quick spring, and fades as it comes and goes.
    for (ToolButton* b : buttons_) {
        buttonGlides_.push_back(new panerail_detail::Glide(b, StageMotion::quick));
        buttonFades_.push_back(new WidgetMotion(b, StageMotion::quick, StageMotion::fade, b));
    }
}

QRect PaneRailView::target() const {
    return glide_->target();
}

QRect PaneRailView::buttonTarget(PaneGroup group) const {
    return buttonGlides_[static_cast<std::size_t>(group)]->target();
}

void PaneRailView::setShown(bool shown) {
    present_ = shown;
    refresh();
}

bool PaneRailView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Enter && event->type() != QEvent::Leave) {
        return false;
    }
    auto* hovered = static_cast<ToolButton*>(watched);
    if (event->type() == QEvent::Leave || !hovered->isVisible()) {
        bubbleMotion_->setShown(false);
        return false;
    }
    auto* label = static_cast<QLabel*>(bubble_);
    label->setText(QString::fromStdString(hovered->state().title));
    QSize size = label->sizeHint();
    QPoint below = hovered->mapTo(parentWidget(), QPoint(hovered->width() / 2, hovered->height() + 10));
    bubble_->setGeometry(below.x() - size.width() / 2, below.y(), size.width(), size.height());
    bubble_->raise();
    bubbleMotion_->setShown(true);
    return false;
}

double PaneRailView::bubbleScale() const {
    return static_cast<const panerail_detail::Bubble*>(bubble_)->scale;
}

ToolButton* PaneRailView::button(PaneGroup group) const {
    return buttons_[static_cast<std::size_t>(group)];
}

void PaneRailView::refresh() {
    std::optional<ShellRect> place = PaneRailGeometry::rect(store_);
    if (!present_ || !place) {
        fade_->setShown(false);
        return;
    }
    glide_->moveTo(QRect(static_cast<int>(place->x), static_cast<int>(place->y),
                         static_cast<int>(place->width), static_cast<int>(place->height)),
                   fade_->shown());
    fade_->setShown(true);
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
    auto at = [&](ToolButton* b, std::size_t slot) {
        QSize size = b->sizeHint();
        double centre = PaneRailGeometry::padding + share * (static_cast<double>(slot) + 0.5);
        return QRect(static_cast<int>(centre - size.width() / 2.0),
                     (glide_->target().height() - size.height()) / 2, size.width(), size.height());
    };
    for (std::size_t g = 0; g < buttons_.size(); ++g) {
        if (std::find(shown_.begin(), shown_.end(), static_cast<PaneGroup>(g)) == shown_.end()) {
            buttonFades_[g]->setShown(false);
        }
    }
    auto put = [&](ToolButton* b, std::size_t slot) {
        auto g = static_cast<std::size_t>(std::find(buttons_.begin(), buttons_.end(), b) - buttons_.begin());
        buttonGlides_[g]->moveTo(at(b, slot), buttonFades_[g]->shown());
        buttonFades_[g]->setShown(true);
    };
    for (std::size_t k = 0; k < shown_.size(); ++k) {
        PaneGroup group = shown_[k];
        bool minimized = store_.isMinimized(group);
        std::string name(title(group));
        button(group)->setState({.title = minimized ? name + ", minimized" : name,
                                 .symbol = std::string(symbol(group)),
                                 .active = open.contains(group),
                                 .minimized = minimized});
        // Read out as the group's name, with its state as the value; the bubble adds ", minimized".
        bool isOpen = open.contains(group);
        button(group)->setAccessibleName(QString::fromStdString(name));
        // The bubble below names the button; a tooltip would stack a second name over it.
        button(group)->setToolTip(QString());
        button(group)->setAccessibleDescription(isOpen      ? QStringLiteral("Open")
                                                : minimized ? QStringLiteral("Minimized")
                                                            : QStringLiteral("Closed"));
        put(button(group), k);
    }
    bool live = store_.networkLive.get() &&
                std::find(shown_.begin(), shown_.end(), PaneGroup::network) != shown_.end();
    dot_->setVisible(live);
    if (live) {
        // Over the top-trailing corner of the 28-point icon, 4 points in.
        QRect icon = buttonTarget(PaneGroup::network);
        dot_->move(icon.center().x() + 14 - 4 - dot_->width(), icon.center().y() - 14 + 4);
        dot_->raise();
    }
    overflow_->setVisible(!hidden_.empty());
    if (!hidden_.empty()) {
        overflow_->setGeometry(at(overflow_, shown_.size()));
    }
    raise();
}

QMenu* PaneRailView::overflowMenu() {
    // Made as it opens: the items of the last opening may still be handling their click.
    menu_->clear();
    const QColor ink = palette().color(QPalette::WindowText);
    for (PaneGroup group : hidden_) {
        std::string_view name = symbol(group);
        QIcon icon(Symbols::pixmap(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), 16,
                                   ink, devicePixelRatioF()));
        QAction* item = menu_->addAction(icon, QString::fromUtf8(title(group).data()), this,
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
