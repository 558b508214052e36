#include "App/Kit/StreamInputWidget.h"

#include "App/Kit/PinchGuideView.h"
#include "App/Kit/RealInputGuard.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace obrisk {

namespace streaminput_detail {

ShellPoint shellPoint(QPointF point) {
    return {point.x(), point.y()};
}

bool isPaste(const QKeyEvent* event) {
    return event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier);
}

} // namespace streaminput_detail

StreamInputWidget::StreamInputWidget(QWidget* parent, std::unique_ptr<InputView> input)
    : QWidget(parent), input_(input ? std::move(input) : std::make_unique<InputView>()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    guide_ = new PinchGuideView(this);
    guide_->setGeometry(rect());
    guide_->screenRect = [this] {
        std::optional<ShellRect> shown = input_->screenRect ? input_->screenRect() : std::nullopt;
        return shown ? QRectF(shown->x, shown->y, shown->width, shown->height) : QRectF();
    };
    input_->showGuide = [this](std::optional<InputView::Fingers> fingers) { guide_->show(fingers); };
    input_->resignFocus = [this] {
        if (hasFocus()) {
            clearFocus();
        }
    };
}

StreamInputWidget::~StreamInputWidget() {
    input_->showGuide = nullptr;
    input_->resignFocus = nullptr;
}

std::optional<std::uint32_t> StreamInputWidget::androidKeycode(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 66; // ENTER
    case Qt::Key_Backspace:
        return 67; // DEL
    case Qt::Key_Delete:
        return 112; // FORWARD_DEL
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift-Tab: the same key
        return 61; // TAB
    case Qt::Key_Escape:
        return 4; // BACK
    case Qt::Key_Left:
        return 21; // DPAD_LEFT
    case Qt::Key_Right:
        return 22; // DPAD_RIGHT
    case Qt::Key_Up:
        return 19; // DPAD_UP
    case Qt::Key_Down:
        return 20; // DPAD_DOWN
    case Qt::Key_Home:
        return 122; // MOVE_HOME
    case Qt::Key_End:
        return 123; // MOVE_END
    case Qt::Key_PageUp:
        return 92; // PAGE_UP
    case Qt::Key_PageDown:
        return 93; // PAGE_DOWN
    default:
        return std::nullopt;
    }
}

PointerModifiers StreamInputWidget::modifiers(Qt::KeyboardModifiers qt) {
    return {.shift = qt.testFlag(Qt::ShiftModifier),
            .control = qt.testFlag(Qt::MetaModifier),
            .option = qt.testFlag(Qt::AltModifier),
            .command = qt.testFlag(Qt::ControlModifier)};
}

void StreamInputWidget::setPaused(bool paused) {
    setAttribute(Qt::WA_TransparentForMouseEvents, paused);
    setFocusPolicy(paused ? Qt::NoFocus : Qt::StrongFocus);
    input_->setPaused(paused);
}

bool StreamInputWidget::isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

std::optional<InputView::MagnifyPhase> StreamInputWidget::magnifyPhase(Qt::NativeGestureType type) {
    switch (type) {
    case Qt::BeginNativeGesture:
        return InputView::MagnifyPhase::began;
    case Qt::ZoomNativeGesture:
        return InputView::MagnifyPhase::changed;
    case Qt::EndNativeGesture:
        return InputView::MagnifyPhase::ended;
    default:
        return std::nullopt;
    }
}

std::optional<ShellPoint> StreamInputWidget::pointerOver(const QWidget& widget) {
    if (!widget.window() || !widget.window()->isVisible()) {
        return std::nullopt;
    }
    return streaminput_detail::shellPoint(widget.mapFromGlobal(QCursor::pos()));
}

std::optional<std::string> StreamInputWidget::clipboardText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

bool StreamInputWidget::event(QEvent* event) {
    if (input_->guardsRealInput() && RealInputGuard::blocks(*event, RealInputGuard::scripted())) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl+V with text to paste, and the special keys, belong to the phone while it has focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((streaminput_detail::isPaste(key) && clipboardText()) ||
            (androidKeycode(key->key()) && !(key->modifiers() & Qt::ControlModifier))) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture && !input_->isPaused()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        std::optional<InputView::MagnifyPhase> phase = magnifyPhase(gesture->gestureType());
        if (phase &&
            input_->magnify(*phase, gesture->value(), streaminput_detail::shellPoint(gesture->position()))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void StreamInputWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || input_->isPaused()) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    input_->mouseDown(streaminput_detail::shellPoint(event->position()), modifiers(event->modifiers()));
}

void StreamInputWidget::mouseMoveEvent(QMouseEvent* event) {
    ShellPoint at = streaminput_detail::shellPoint(event->position());
    if (event->buttons() & Qt::LeftButton) {
        input_->mouseDragged(at);
    } else {
        input_->pointerMoved(at, modifiers(event->modifiers()));
    }
}

void StreamInputWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    input_->mouseUp(streaminput_detail::shellPoint(event->position()), modifiers(event->modifiers()));
}

void StreamInputWidget::wheelEvent(QWheelEvent* event) {
    // A trackpad reports pixels (precise); a wheel reports eighths of a degree, 120 to a notch.
    const bool precise = !event->pixelDelta().isNull();
    const double dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    const double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    using Phase = InputView::ScrollPhase;
    const Phase phase = event->phase() == Qt::ScrollBegin      ? Phase::began
                        : event->phase() == Qt::ScrollUpdate   ? Phase::changed
                        : event->phase() == Qt::ScrollEnd      ? Phase::ended
                        : event->phase() == Qt::ScrollMomentum ? Phase::momentum
                                                               : Phase::none;
    input_->scrollWheel(streaminput_detail::shellPoint(event->position()), dx, dy, precise, phase);
    event->accept();
}

void StreamInputWidget::keyPressEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        input_->pointerMoved(pointerOver(*this), modifiers(event->modifiers()));
        QWidget::keyPressEvent(event);
        return;
    }
    if (streaminput_detail::isPaste(event) && input_->paste(clipboardText())) {
        event->accept();
        return;
    }
    const bool command = event->modifiers() & Qt::ControlModifier;
    if (!input_->keyDown(androidKeycode(event->key()), event->text().toStdString(), command)) {
        QWidget::keyPressEvent(event); // a shortcut for the window
    }
}

bool StreamInputWidget::focusNextPrevChild(bool next) {
    // Paused, the picture takes no keys: Tab moves on as anywhere else.
    return input_->isPaused() ? QWidget::focusNextPrevChild(next) : false;
}

void StreamInputWidget::keyReleaseEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        input_->pointerMoved(pointerOver(*this), modifiers(event->modifiers()));
    }
    QWidget::keyReleaseEvent(event);
}

void StreamInputWidget::focusOutEvent(QFocusEvent* event) {
    input_->focusLost();
    QWidget::focusOutEvent(event);
}

void StreamInputWidget::leaveEvent(QEvent* event) {
    input_->pointerExited();
    QWidget::leaveEvent(event);
}

void StreamInputWidget::resizeEvent(QResizeEvent* event) {
    guide_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace obrisk
