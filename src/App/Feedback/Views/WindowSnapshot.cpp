/*
 * Checks a window, renders it, trims it to whole pixels and encodes it as PNG in memory, all in
 * one synchronous pass. Nothing is kept between calls, and a failed check or encoding leaves as an
 * exception, never as an empty string.
 */
#include "App/Feedback/Views/WindowSnapshot.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <stdexcept>

namespace obrisk {

const char* WindowSnapshotFailure::what() const noexcept {
    return kind_ == Kind::noWindow ? "There is no window to take." : "The window cannot be taken.";
}

QWidget* WindowSnapshot::stageWindow(const std::function<bool(const QWidget*)>& isStage) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (isStage(window)) {
            return window;
        }
    }
    return nullptr;
}

std::string WindowSnapshot::capture(QWidget* window) {
    if (!window || !window->isVisible()) {
        throw WindowSnapshotFailure(WindowSnapshotFailure::Kind::noWindow);
    }
    // A visible child widget fails here too, since only top-level windows pass.
    if (!window->isWindow() || !QApplication::topLevelWidgets().contains(window)) {
        throw WindowSnapshotFailure(WindowSnapshotFailure::Kind::notShareable);
    }
    const qreal scale = window->devicePixelRatioF();
    // Rounds down: 333 points at a ratio of 1.5 give 499 pixels, not 500.
    const int width = static_cast<int>(std::floor(scale * window->width()));
    const int height = static_cast<int>(std::floor(scale * window->height()));
    // Rendered from the widgets themselves: no pointer, no shadow, nothing of other windows.
    QImage image = window->grab().toImage();
    if (image.isNull() || width <= 0 || height <= 0) {
        throw std::runtime_error("The screenshot could not be encoded.");
    }
    // Where the grab rounded a fractional size differently, this crops it to the size computed
    // above.
    if (image.width() != width || image.height() != height) {
        image = image.copy(0, 0, width, height);
    }
    image.setDevicePixelRatio(1.0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw std::runtime_error("The screenshot could not be encoded.");
    }
    // The length is passed explicitly because PNG data contains zero bytes.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace obrisk
