#include "App/Simulator/Views/SimInputWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace obrisk {

SimInputWidget::SimInputWidget(SimInputView& input, std::function<SimRect()> screenRect, QWidget* parent)
    : QWidget(parent), input_(input), screenRect_(std::move(screenRect)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

std::optional<std::uint32_t> SimInputWidget::usageOfKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 40;
    case Qt::Key_Escape:
        return 41;
    case Qt::Key_Backspace:
        return 42;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift-Tab: the same key
        return 43;
    case Qt::Key_Delete:
        return 76;
    case Qt::Key_Right:
        return 79;
    case Qt::Key_Left:
        return 80;
    case Qt::Key_Down:
        return 81;
    case Qt::Key_Up:
        return 82;
    default:
        return std::nullopt;
    }
}

std::optional<SimHID::Point> SimInputWidget::fraction(QPointF at, bool clampInside) const {
    SimRect rect = screenRect_ ? screenRect_() : SimRect{};
    if (rect.isEmpty()) {
        return std::nullopt;
    }
    double x = (at.x() - rect.x) / rect.width;
    double y = (at.y() - rect.y) / rect.height;
    if (!clampInside && (x < 0 || x > 1 || y < 0 || y > 1)) {
        return std::nullopt;
    }
    return SimHID::Point{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

void SimInputWidget::mousePressEvent(QMouseEvent* event) {
    auto point = fraction(event->position(), false);
    if (!point || event->button() != Qt::LeftButton) {
        return;
    }
    input_.releaseTouches();
    input_.sendTouch(SimInputView::Action::down, point->x, point->y);
    touching_ = true;
    setFocus(Qt::MouseFocusReason);
}

void SimInputWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!touching_) {
        return;
    }
    if (auto point = fraction(event->position(), true)) {
        input_.sendTouch(SimInputView::Action::move, point->x, point->y);
    }
}

void SimInputWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!touching_ || event->button() != Qt::LeftButton) {
        return;
    }
    touching_ = false;
    if (auto point = fraction(event->position(), true)) {
        input_.sendTouch(SimInputView::Action::up, point->x, point->y);
    }
}

void SimInputWidget::keyPressEvent(QKeyEvent* event) {
    if (auto usage = usageOfKey(event->key())) {
        input_.sendUsage(*usage);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        QWidget::keyPressEvent(event); // a shortcut for the window, not the simulator
        return;
    }
    if (!event->text().isEmpty()) {
        input_.sendText(event->text().toStdString());
    }
}

bool SimInputWidget::focusNextPrevChild(bool) {
    return false;
}

void SimInputWidget::wheelEvent(QWheelEvent* event) {
    bool precise = !event->pixelDelta().isNull();
    double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    bool momentum = event->phase() == Qt::ScrollMomentum;
    if (input_.scrollCrown(delta, precise, momentum)) {
        event->accept();
        return;
    }
    // A phone scrolls as under a finger: a trackpad's pixels move the content by as much, and a
    // wheel's notch (120 eighths of a degree) by a tenth of the picture.
    SimRect rect = screenRect_ ? screenRect_() : SimRect{};
    auto at = fraction(event->position(), false);
    if (rect.isEmpty() || !at) {
        QWidget::wheelEvent(event);
        return;
    }
    constexpr double notch = 0.1;
    double dx = precise ? event->pixelDelta().x() / rect.width : event->angleDelta().x() / 120.0 * notch;
    double dy = precise ? event->pixelDelta().y() / rect.height : event->angleDelta().y() / 120.0 * notch;
    using Phase = SimInputView::ScrollPhase;
    Phase phase = event->phase() == Qt::ScrollBegin      ? Phase::began
                  : event->phase() == Qt::ScrollUpdate   ? Phase::changed
                  : event->phase() == Qt::ScrollEnd      ? Phase::ended
                  : event->phase() == Qt::ScrollMomentum ? Phase::momentum
                                                         : Phase::none;
    if (input_.scrollPicture(*at, dx, dy, phase)) {
        event->accept();
        return;
    }
    QWidget::wheelEvent(event);
}

} // namespace obrisk
