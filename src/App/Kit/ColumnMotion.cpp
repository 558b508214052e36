#include "App/Kit/ColumnMotion.h"

#include "App/Kit/ReducedMotion.h"

#include <QEvent>
#include <QLayout>

#include <algorithm>
#include <cmath>

namespace obrisk {

ColumnGlide::ColumnGlide(StageMotion::Spring spring, QObject* parent) : QObject(parent), spring_(spring) {
    committing_.setSingleShot(true);
    committing_.setInterval(0);
    connect(&committing_, &QTimer::timeout, this, [this] { commit(); });
}

void ColumnGlide::track(QWidget* widget) {
    if (widget == nullptr || glides_.contains(widget)) {
        return;
    }
    Glide& glide = glides_[widget];
    glide.widget = widget;
    glide.motion = new MotionValue(spring_, 1, this);
    if (clock_) {
        glide.motion->setClock(clock_);
    }
    glide.to = glide.shown = widget->pos();
    glide.placed = widget->isVisible();
    glide.parentWidth = widget->parentWidget() != nullptr ? widget->parentWidget()->width() : -1;
    glide.motion->onChange = [this, widget](double progress) {
        if (auto found = glides_.find(widget); found != glides_.end()) {
            put(found->second, progress);
        }
    };
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
        if (auto found = glides_.find(gone); found != glides_.end()) {
            delete found->second.motion;
            glides_.erase(found);
        }
    });
}

void ColumnGlide::trackEach(const QLayout& layout) {
    for (int index = 0; index < layout.count(); ++index) {
        track(layout.itemAt(index)->widget());
    }
}

void ColumnGlide::setClock(MotionValue::Clock clock) {
    clock_ = std::move(clock);
    for (auto& [widget, glide] : glides_) {
        glide.motion->setClock(clock_);
    }
}

bool ColumnGlide::isMoving() const {
    return std::any_of(glides_.begin(), glides_.end(), [](const auto& entry) {
        return entry.second.pending.has_value() || entry.second.motion->isMoving();
    });
}

void ColumnGlide::step() {
    if (committing_.isActive()) {
        committing_.stop();
        commit();
    }
    for (auto& [widget, glide] : glides_) {
        glide.motion->step();
    }
}

bool ColumnGlide::eventFilter(QObject* watched, QEvent* event) {
    auto found = glides_.find(watched);
    if (found == glides_.end()) {
        return false;
    }
    Glide& glide = found->second;
    switch (event->type()) {
    case QEvent::Move:
        if (!glide.placing) {
            moved(glide);
        }
        break;
    case QEvent::Paint:
        // Seen where it stands: from here on a new place is a move. Until then it lands wherever
        // its layout puts it, however many passes that takes.
        if (!glide.placed) {
            settle(glide);
        }
        break;
    case QEvent::Hide:
        // It comes back where its layout puts it then, not from where it went.
        glide.placed = false;
        glide.pending.reset();
        glide.motion->jump(1);
        break;
    default:
        break;
    }
    return false;
}

void ColumnGlide::moved(Glide& glide) {
    QWidget* widget = glide.widget;
    QPoint now = widget->pos();
    int width = widget->parentWidget() != nullptr ? widget->parentWidget()->width() : -1;
    if (!widget->isVisible() || !glide.placed) {
        glide.to = glide.shown = now;
        glide.pending.reset();
        glide.parentWidth = width;
        return;
    }
    bool heading = glide.pending.has_value() || glide.motion->isMoving();
    if (heading && now == glide.pending.value_or(glide.to)) {
        // Laid out again at the place it is on its way to: it goes on from where it is.
        put(glide, glide.motion->value());
        return;
    }
    if (!heading && now == glide.shown) {
        return;
    }
    bool plays = width == glide.parentWidth && !ReducedMotion::isOn() && MotionValue::playsIn(widget);
    glide.parentWidth = width;
    if (!plays) {
        glide.pending.reset();
        glide.to = now;
        glide.motion->jump(1);
        return;
    }
    // A change often takes its layout more than one pass (a column squeezed into its old height
    // before its parent gives it the new one): it stays where it is drawn until the passes are
    // over, and then sets off for where the last one put it.
    glide.pending = now;
    glide.pendingSqueezed = squeezed(widget->parentWidget());
    put(glide, glide.motion->value());
    if (!committing_.isActive()) {
        committing_.start();
    }
}

void ColumnGlide::commit() {
    for (auto& [widget, glide] : glides_) {
        if (!glide.pending) {
            continue;
        }
        // Placed in a pass that squeezed the column into its old height, and not moved by the pass
        // that gave it its room: it already stands where it ends.
        if (glide.pendingSqueezed && !squeezed(glide.widget->parentWidget())) {
            glide.pending.reset();
            continue;
        }
        glide.from = glide.shown;
        glide.to = *glide.pending;
        glide.pending.reset();
        glide.motion->jump(0);
        glide.motion->setTarget(1, spring_);
    }
}

bool ColumnGlide::squeezed(const QWidget* column) {
    const QLayout* layout = column != nullptr ? column->layout() : nullptr;
    if (layout == nullptr) {
        return false;
    }
    int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(column->width())
                                             : layout->totalSizeHint().height();
    return column->height() < wanted;
}

void ColumnGlide::settle(Glide& glide) {
    glide.placed = true;
    glide.to = glide.shown = glide.widget->pos();
    glide.parentWidth = glide.widget->parentWidget() != nullptr ? glide.widget->parentWidget()->width() : -1;
}

void ColumnGlide::put(Glide& glide, double progress) {
    auto mix = [progress](int from, int to) {
        return static_cast<int>(std::lround(from + (to - from) * progress));
    };
    glide.shown = progress >= 1
                      ? glide.to
                      : QPoint(mix(glide.from.x(), glide.to.x()), mix(glide.from.y(), glide.to.y()));
    if (glide.widget && glide.widget->pos() != glide.shown) {
        glide.placing = true;
        glide.widget->move(glide.shown);
        glide.placing = false;
    }
}

ScaledSlot::ScaledSlot(QWidget* parent) : QWidget(parent) { }

void ScaledSlot::setContent(QWidget* content) {
    if (content_ && content_ != content) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->show();
    }
    updateGeometry();
    place();
}

void ScaledSlot::setScale(double scale) {
    if (scale != scale_) {
        scale_ = scale;
        place();
    }
}

void ScaledSlot::setOffset(int offset) {
    if (offset != offset_) {
        offset_ = offset;
        place();
    }
}

QSize ScaledSlot::sizeHint() const {
    return content_ ? content_->sizeHint() : QSize(0, 0);
}

QSize ScaledSlot::minimumSizeHint() const {
    return content_ ? content_->minimumSizeHint() : QSize(0, 0);
}

bool ScaledSlot::hasHeightForWidth() const {
    return content_ && content_->hasHeightForWidth();
}

int ScaledSlot::heightForWidth(int width) const {
    return content_ ? content_->heightForWidth(width) : 0;
}

bool ScaledSlot::event(QEvent* event) {
    // The content asks for other room: the slot asks its own layout for it.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void ScaledSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ScaledSlot::place() {
    if (content_) {
        content_->setGeometry(
            (scale_ == 1 ? rect() : scaledAboutCentre(rect(), scale_)).translated(0, offset_));
    }
}

} // namespace obrisk
