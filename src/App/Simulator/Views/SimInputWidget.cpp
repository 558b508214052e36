#include "App/Simulator/Views/SimInputWidget.h"

#include "App/Kit/PinchGuideView.h"
#include "App/Kit/StreamInputWidget.h"
#include "Devices/Stream/InputView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>

namespace obrisk {

namespace siminputwidget_detail {

SimInputView::Action simAction(InputView::TouchAction action) {
    switch (action) {
    case InputView::TouchAction::down:
        return SimInputView::Action::down;
    case InputView::TouchAction::up:
        return SimInputView::Action::up;
    case InputView::TouchAction::move:
        return SimInputView::Action::move;
    case InputView::TouchAction::cancel:
        return SimInputView::Action::cancel;
    }
    return SimInputView::Action::cancel;
}

// The pointer rules every streamed device's view follows (a click, a drag, an option-drag's finger
// pair, a trackpad pinch), with what they send handed to the simulator's input. The simulator keeps
// its own gate and touch feedback, so nothing is noted or recorded here; a one-finger point dragged
// past the picture's edge is held to it.
class SimPointerRules final : public InputView {
public:
    explicit SimPointerRules(SimInputView& input) : input_(input) { }

    void sendTouch(TouchAction action, double x, double y) override {
        input_.sendTouch(simAction(action), std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
    }
    bool acceptsSecondFinger() const override { return input_.acceptsSecondFinger(); }
    void sendFingers(TouchAction action, ScreenFraction first, ScreenFraction second) override {
        input_.sendFingers(simAction(action), {first.x, first.y}, {second.x, second.y});
    }
    void notePerson(TouchAction) override { }

private:
    SimInputView& input_;
};

ShellPoint shellPoint(QPointF point) {
    return {point.x(), point.y()};
}

} // namespace siminputwidget_detail

SimInputWidget::SimInputWidget(SimInputView& input, std::function<SimRect()> screenRect, QWidget* parent)
    : QWidget(parent), input_(input), screenRect_(std::move(screenRect)),
      pointer_(std::make_unique<siminputwidget_detail::SimPointerRules>(input)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::StrongFocus);
    // The pointer is followed while no button is down too: Alt over the picture shows the guide.
    setMouseTracking(true);
    pointer_->screenRect = [this]() -> std::optional<ShellRect> {
        SimRect rect = screenRect_ ? screenRect_() : SimRect{};
        if (rect.isEmpty()) {
            return std::nullopt;
        }
        return ShellRect{rect.x, rect.y, rect.width, rect.height};
    };
    guide_ = new PinchGuideView(this);
    guide_->setGeometry(rect());
    guide_->screenRect = [this] {
        SimRect rect = screenRect_ ? screenRect_() : SimRect{};
        return QRectF(rect.x, rect.y, rect.width, rect.height);
    };
    pointer_->showGuide = [this](std::optional<InputView::Fingers> fingers) { guide_->show(fingers); };
}

SimInputWidget::~SimInputWidget() {
    pointer_->showGuide = nullptr;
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

bool SimInputWidget::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        std::optional<InputView::MagnifyPhase> phase =
            StreamInputWidget::magnifyPhase(gesture->gestureType());
        // Without a second finger (the older route) a pinch is passed on, as over an iPhone.
        if (phase && pointer_->magnify(*phase, gesture->value(),
                                       siminputwidget_detail::shellPoint(gesture->position()))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void SimInputWidget::mousePressEvent(QMouseEvent* event) {
    auto point = fraction(event->position(), false);
    if (!point || event->button() != Qt::LeftButton) {
        return;
    }
    // A scroll's drag still held by the input ends before the click's touch starts.
    pointer_->releaseTouches();
    input_.releaseTouches();
    pointer_->mouseDown(siminputwidget_detail::shellPoint(event->position()),
                        StreamInputWidget::modifiers(event->modifiers()));
    setFocus(Qt::MouseFocusReason);
}

void SimInputWidget::mouseMoveEvent(QMouseEvent* event) {
    ShellPoint at = siminputwidget_detail::shellPoint(event->position());
    if (event->buttons() & Qt::LeftButton) {
        pointer_->mouseDragged(at);
    } else {
        pointer_->pointerMoved(at, StreamInputWidget::modifiers(event->modifiers()));
    }
}

void SimInputWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pointer_->mouseUp(siminputwidget_detail::shellPoint(event->position()),
                      StreamInputWidget::modifiers(event->modifiers()));
}

void SimInputWidget::leaveEvent(QEvent* event) {
    pointer_->pointerExited();
    QWidget::leaveEvent(event);
}

void SimInputWidget::resizeEvent(QResizeEvent* event) {
    guide_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void SimInputWidget::keyReleaseEvent(QKeyEvent* event) {
    if (StreamInputWidget::isModifierKey(event->key())) {
        pointer_->pointerMoved(StreamInputWidget::pointerOver(*this),
                               StreamInputWidget::modifiers(event->modifiers()));
    }
    QWidget::keyReleaseEvent(event);
}

void SimInputWidget::keyPressEvent(QKeyEvent* event) {
    if (StreamInputWidget::isModifierKey(event->key())) {
        pointer_->pointerMoved(StreamInputWidget::pointerOver(*this),
                               StreamInputWidget::modifiers(event->modifiers()));
        QWidget::keyPressEvent(event);
        return;
    }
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
