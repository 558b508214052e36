#include "App/Shell/Views/WindowDragHandle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace obrisk {

WindowDragHandle::WindowDragHandle(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(parent->rect());
    lower();
    parent->installEventFilter(this);
}

bool WindowDragHandle::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parentWidget()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(parentWidget()->rect());
        lower();
        break;
    // Presses the parent's children did not take reach the parent: they drag too.
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            press(mouse);
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (dragging_) {
            moveTo(static_cast<QMouseEvent*>(event));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (dragging_) {
            dragging_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void WindowDragHandle::press(QMouseEvent* event) {
    if (window() == nullptr) {
        return;
    }
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) {
        return;
    }
    dragging_ = true;
    grabbed_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WindowDragHandle::moveTo(QMouseEvent* event) {
    window()->move(event->globalPosition().toPoint() - grabbed_);
}

void WindowDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        press(event);
    }
}

void WindowDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        moveTo(event);
    }
}

void WindowDragHandle::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

} // namespace obrisk
