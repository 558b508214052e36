/*
 * Passes picture size, visibility and view options between the shell and the shown device model,
 * and works out the sizing commands itself. Actual Size and Fit to Screen combine the stored
 * picture size with the screen's scale or area, let StageLayout do the arithmetic, and write the
 * result back to the shown device. Sizes with a side of zero or less are treated as no picture, so
 * the sizing code need not handle them.
 */
#include "App/Shell/ViewModel/DevicesShellPicture.h"

#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Stage/ScreenMetrics.h"
#include "App/Stage/StageLayout.h"
#include "Devices/Contract/DeviceBackend.h"

namespace obrisk {

DevicesShellPicture::DevicesShellPicture(const ShellParts& parts, ShellChanges& changes,
                                         std::shared_ptr<ScreenMetrics> screens)
    : parts_(parts), changes_(changes), screens_(std::move(screens)) { }

Subscription DevicesShellPicture::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

double DevicesShellPicture::phoneLongEdge() const {
    return parts_.shown.phoneLongEdge.get();
}

bool DevicesShellPicture::fillsColumn() const {
    return parts_.shown.fillsColumn.get();
}

void DevicesShellPicture::setDrawnLongEdge(std::optional<double> edge) {
    parts_.shown.setDrawnLongEdge(edge);
}

std::optional<ShellSize> DevicesShellPicture::pictureSize() const {
    PictureSize size = parts_.shown.pictureSize.get();
    // One bad side is enough: 0 by 800 gives nullopt. The setter below stores what it is given, so
    // this check is what callers rely on.
    if (size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size.width, size.height};
}

void DevicesShellPicture::setPictureSize(ShellSize size) {
    parts_.shown.setPictureSize(PictureSize{size.width, size.height});
}

std::optional<ShellSize> DevicesShellPicture::currentPicture() const {
    const std::shared_ptr<DeviceSurface>& surface = parts_.shown.currentSurface();
    // Asks the surface itself for its video size, unlike pictureSize(), which reads the stored
    // one. The two can differ. No surface, or a surface without a size, gives nullopt.
    std::optional<PictureSize> size = surface ? surface->videoSize() : std::nullopt;
    if (!size || size->width <= 0 || size->height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size->width, size->height};
}

std::uint64_t DevicesShellPicture::surfaceGeneration() const {
    return static_cast<std::uint64_t>(parts_.shown.surfaceGeneration.get());
}

CaptureTool& DevicesShellPicture::capture() {
    return parts_.capture.tool();
}

bool DevicesShellPicture::isStageVisible() const {
    return parts_.shown.isStageVisible.get();
}

void DevicesShellPicture::setIsStageVisible(bool visible) {
    parts_.shown.setIsStageVisible(visible);
}

void DevicesShellPicture::zoom(double factor) {
    parts_.shown.zoom(factor);
}

void DevicesShellPicture::actualSize() {
    std::optional<ShellSize> picture = pictureSize();
    // Without a picture there is nothing to scale, and the current long edge stays.
    if (!picture) {
        return;
    }
    // With no screen metrics or no key window the scale is unknown, and 2 is used below.
    std::optional<double> scale = screens_ ? screens_->keyWindowScale() : std::nullopt;
    if (std::optional<double> edge = StageLayout::actualSizeEdge(picture, scale.value_or(2))) {
        parts_.shown.setPhoneLongEdge(*edge);
    }
}

void DevicesShellPicture::fitToScreen() {
    // The compact stage fits its window to the screen; the full window's picture fills its column.
    std::optional<ScreenArea> screen = screens_ ? screens_->visibleArea() : std::nullopt;
    // Only the zoom depends on a known screen; the column is filled either way.
    if (screen) {
        // The extra widths of the left and right panes are passed along so that the fit accounts
        // for them beside the picture.
        auto [left, right] = PaneStore::of(parts_.panes).extra();
        // zoom() takes a factor and not a size, so the fit is computed from the current long edge.
        // Calling fillColumn() after it keeps that edge as the input.
        parts_.shown.zoom(StageLayout::fitFactor(phoneLongEdge(), pictureSize(), *screen, {left, right}));
    }
    parts_.shown.fillColumn();
}

void DevicesShellPicture::refreshOrientation(const std::optional<std::string>& id) {
    // A given id wins over the selected one; with neither there is no device to refresh.
    std::optional<std::string> device = id ? id : parts_.shown.selectedID.get();
    if (!device) {
        return;
    }
    // The cast yields null both for a device without a live backend and for a backend of another
    // kind, so those are left alone.
    if (auto simulator =
            std::dynamic_pointer_cast<SimulatorScreenBackend>(parts_.sessions.liveBackend(*device))) {
        simulator->followOrientation();
    }
}

std::optional<ShellSize> DevicesShellPicture::pointSize() const {
    std::optional<ShellSize> picture = pictureSize();
    std::optional<std::string> id = parts_.shown.selectedID.get();
    std::shared_ptr<DeviceBackend> backend = id ? parts_.sessions.liveBackend(*id) : nullptr;
    std::optional<double> scale = backend ? backend->pointScale() : std::nullopt;
    // Writing the test as not greater than zero also rejects NaN, along with zero and negative
    // scales, before the division. The fallback is the undivided picture size, itself nullopt when
    // there is no picture.
    if (!picture || !scale || !(*scale > 0)) {
        return picture;
    }
    // A picture of 1170 by 2532 at a point scale of 3 gives 390 by 844.
    return ShellSize{picture->width / *scale, picture->height / *scale};
}

bool DevicesShellPicture::showsDevices() const {
    return parts_.shown.showsDevices.get();
}

void DevicesShellPicture::setShowsDevices(bool shown) {
    parts_.shown.setShowsDevices(shown);
}

void DevicesShellPicture::moveSearchFocus() {
    parts_.shown.moveSearchFocus();
}

bool DevicesShellPicture::showsDeviceFrame() const {
    return parts_.shown.showsDeviceFrame.get();
}

void DevicesShellPicture::setShowsDeviceFrame(bool shown) {
    parts_.shown.setShowsDeviceFrame(shown);
}

bool DevicesShellPicture::showsTouches() const {
    return parts_.shown.showsTouches.get();
}

void DevicesShellPicture::setShowsTouches(bool shown) {
    parts_.shown.setShowsTouches(shown);
}

bool DevicesShellPicture::showsURLEntry() const {
    return parts_.shown.showsURLEntry.get();
}

void DevicesShellPicture::setShowsURLEntry(bool shown) {
    parts_.shown.setShowsURLEntry(shown);
}

} // namespace obrisk
