#include "App/Studio/CaptureThumbnail.h"

#include <algorithm>

namespace obrisk {

CaptureThumbnail& CaptureThumbnail::shared(const Executor& executor, Clock& clock) {
    static auto* thumbnail = new CaptureThumbnail(executor, clock);
    // The thumbnail outlives every window: a caller's executor is the live one, and the one it was
    // made with may have gone with the windows of an earlier run.
    if (executor) {
        thumbnail->executor_ = executor;
    }
    return *thumbnail;
}

CaptureThumbnail::CaptureThumbnail(Executor executor, Clock& clock)
    : executor_(std::move(executor)), clock_(clock) { }

std::pair<double, double> CaptureThumbnail::panelSize(double ratio) {
    // The picture is at most 148 points wide and 320 high, with 12 points of margin all round.
    return {panelWidth, std::min(ratio * 148, 320.0) + 24};
}

void CaptureThumbnail::show(std::optional<RasterImage> picture,
                            std::optional<std::filesystem::path> shownFile, std::string text,
                            std::function<void()> onEdit) {
    double ratio = picture ? static_cast<double>(picture->height) / std::max(picture->width, 1) : 2;
    image.set(picture ? std::make_shared<const RasterImage>(std::move(*picture)) : nullptr);
    file.set(std::move(shownFile));
    detail.set(std::move(text));
    onEdit_ = std::move(onEdit);
    presentPanel(ratio);
    isShown.set(true);
    scheduleDismissal();
}

void CaptureThumbnail::complete(std::optional<std::filesystem::path> shownFile, std::string text) {
    file.set(std::move(shownFile));
    detail.set(std::move(text));
    scheduleDismissal();
}

void CaptureThumbnail::presentPanel(double ratio) {
    if (panel_) {
        auto [width, height] = panelSize(ratio);
        panel_->present(width, height);
    }
}

void CaptureThumbnail::scheduleDismissal() {
    dismissal_.cancel();
    dismissal_ = {};
    if (!isShown.get() || !file.get()) {
        // A capture still being prepared never hides by itself.
        return;
    }
    dismissal_ = MainTask::start(
        executor_, [this](std::stop_token stop) { return dismissLater(this, std::move(stop)); },
        "thumbnail-dismissal");
}

void CaptureThumbnail::dismiss() {
    dismissal_.cancel();
    dismissal_ = {};
    isShown.set(false);
    // Not cancellable: it looks again when it wakes, so a thumbnail shown meanwhile keeps its panel.
    MainTask::start(
        executor_, [this](std::stop_token) { return orderOutLater(this); }, "thumbnail-order-out");
}

boost::asio::awaitable<void> CaptureThumbnail::dismissLater(CaptureThumbnail* self, std::stop_token stop) {
    co_await self->clock_.sleep(dismissDelay, stop);
    if (!stop.stop_requested() && !self->isHovering.get()) {
        self->dismiss();
    }
}

boost::asio::awaitable<void> CaptureThumbnail::orderOutLater(CaptureThumbnail* self) {
    co_await self->clock_.sleep(orderOutDelay);
    if (!self->isShown.get() && self->panel_) {
        self->panel_->orderOut();
    }
}

void CaptureThumbnail::reveal() {
    if (auto shown = file.get(); shown && panel_) {
        panel_->reveal(*shown);
    }
}

void CaptureThumbnail::setHovering(bool hovering) {
    isHovering.set(hovering);
    if (hovering) {
        dismissal_.cancel();
        dismissal_ = {};
    } else {
        scheduleDismissal();
    }
}

void CaptureThumbnail::click() {
    if (onEdit_) {
        onEdit_();
    }
    dismiss();
}

std::string CaptureThumbnail::accessibilityLabel() const {
    return "Capture, " + detail.get() + ". Drag it into another app, or click to edit.";
}

} // namespace obrisk
