#include "App/Kit/DeviceScreenHost.h"

#include <QResizeEvent>

#include <algorithm>

namespace obrisk {

DeviceScreenHost::DeviceScreenHost(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent)
    : QWidget(parent), feedback_(std::move(feedback)) { }

void DeviceScreenHost::fill(QWidget* view) {
    // An input layer comes and goes with its backend: the views deleted since are let go here.
    std::erase_if(filling_, [](const QPointer<QWidget>& filled) { return filled.isNull(); });
    filling_.push_back(view);
}

std::optional<ShellSize> DeviceScreenHost::shownSize(double width, double height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return ShellSize{width, height};
}

void DeviceScreenHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const QPointer<QWidget>& view : filling_) {
        if (view) {
            view->setGeometry(rect());
        }
    }
}

} // namespace obrisk
