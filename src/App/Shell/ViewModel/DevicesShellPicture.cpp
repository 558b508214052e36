#include "App/Shell/ViewModel/DevicesShellPicture.h"

#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Stage/ScreenMetrics.h"
#include "App/Stage/StageLayout.h"
#include "Devices/Contract/DeviceBackend.h"

namespace obrisk {

DevicesShellPicture::DevicesShellPicture(DevicesModel& model, ShellChanges& changes,
                                         std::shared_ptr<ScreenMetrics> screens)
    : model_(model), changes_(changes), screens_(std::move(screens)) { }

Subscription DevicesShellPicture::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

double DevicesShellPicture::phoneLongEdge() const {
    return model_.shown().phoneLongEdge.get();
}

bool DevicesShellPicture::fillsColumn() const {
    return model_.shown().fillsColumn.get();
}

void DevicesShellPicture::setDrawnLongEdge(std::optional<double> edge) {
    model_.shown().setDrawnLongEdge(edge);
}

std::optional<ShellSize> DevicesShellPicture::pictureSize() const {
    PictureSize size = model_.shown().pictureSize.get();
    if (size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size.width, size.height};
}

void DevicesShellPicture::setPictureSize(ShellSize size) {
    model_.shown().setPictureSize(PictureSize{size.width, size.height});
}

std::optional<ShellSize> DevicesShellPicture::currentPicture() const {
    const std::shared_ptr<DeviceSurface>& surface = model_.shown().currentSurface();
    std::optional<PictureSize> size = surface ? surface->videoSize() : std::nullopt;
    if (!size || size->width <= 0 || size->height <= 0) {
        return std::nullopt;
    }
    return ShellSize{size->width, size->height};
}

std::uint64_t DevicesShellPicture::surfaceGeneration() const {
    return static_cast<std::uint64_t>(model_.shown().surfaceGeneration.get());
}

CaptureTool& DevicesShellPicture::capture() {
    return model_.capture().tool();
}

bool DevicesShellPicture::isStageVisible() const {
    return model_.shown().isStageVisible.get();
}

void DevicesShellPicture::setIsStageVisible(bool visible) {
    model_.shown().setIsStageVisible(visible);
}

void DevicesShellPicture::zoom(double factor) {
    model_.shown().zoom(factor);
}

void DevicesShellPicture::actualSize() {
    std::optional<ShellSize> picture = pictureSize();
    if (!picture) {
        return;
    }
    std::optional<double> scale = screens_ ? screens_->keyWindowScale() : std::nullopt;
    if (std::optional<double> edge = StageLayout::actualSizeEdge(picture, scale.value_or(2))) {
        model_.shown().setPhoneLongEdge(*edge);
    }
}

void DevicesShellPicture::fitToScreen() {
    // The compact stage fits its window to the screen; the full window's picture fills its column.
    std::optional<ScreenArea> screen = screens_ ? screens_->visibleArea() : std::nullopt;
    if (screen) {
        auto [left, right] = PaneStore::of(model_.panes()).extra();
        model_.shown().zoom(StageLayout::fitFactor(phoneLongEdge(), pictureSize(), *screen, {left, right}));
    }
    model_.shown().fillColumn();
}

void DevicesShellPicture::refreshOrientation(const std::optional<std::string>& id) {
    std::optional<std::string> device = id ? id : model_.shown().selectedID.get();
    if (!device) {
        return;
    }
    if (auto simulator =
            std::dynamic_pointer_cast<SimulatorScreenBackend>(model_.sessions().liveBackend(*device))) {
        simulator->followOrientation();
    }
}

std::optional<ShellSize> DevicesShellPicture::pointSize() const {
    std::optional<ShellSize> picture = pictureSize();
    std::optional<std::string> id = model_.shown().selectedID.get();
    std::shared_ptr<DeviceBackend> backend = id ? model_.sessions().liveBackend(*id) : nullptr;
    std::optional<double> scale = backend ? backend->pointScale() : std::nullopt;
    if (!picture || !scale || !(*scale > 0)) {
        return picture;
    }
    return ShellSize{picture->width / *scale, picture->height / *scale};
}

bool DevicesShellPicture::showsDevices() const {
    return model_.shown().showsDevices.get();
}

void DevicesShellPicture::setShowsDevices(bool shown) {
    model_.shown().setShowsDevices(shown);
}

void DevicesShellPicture::moveSearchFocus() {
    model_.shown().moveSearchFocus();
}

bool DevicesShellPicture::showsDeviceFrame() const {
    return model_.shown().showsDeviceFrame.get();
}

void DevicesShellPicture::setShowsDeviceFrame(bool shown) {
    model_.shown().setShowsDeviceFrame(shown);
}

bool DevicesShellPicture::showsTouches() const {
    return model_.shown().showsTouches.get();
}

void DevicesShellPicture::setShowsTouches(bool shown) {
    model_.shown().setShowsTouches(shown);
}

bool DevicesShellPicture::showsURLEntry() const {
    return model_.shown().showsURLEntry.get();
}

void DevicesShellPicture::setShowsURLEntry(bool shown) {
    model_.shown().setShowsURLEntry(shown);
}

} // namespace obrisk
