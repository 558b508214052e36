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
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        lower();
    }
    return QWidget::eventFilter(watched, event);
}

void WindowDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || window() == nullptr) {
        return;
    }
    QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) {
        return;
    }
    dragging_ = true;
    grabbed_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WindowDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        window()->move(event->globalPosition().toPoint() - grabbed_);
    }
}

void WindowDragHandle::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

} // namespace obrisk
