#pragma once

// The shell's picture over the app model: the long edge and the picture's size, the shown
// surface, capture state, the stage window's visibility and the view options; Actual Size and Fit
// to Screen apply the stage's sizing rules with the screen the stage window is on.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellPicture.h"

#include <memory>

namespace obrisk {

struct ShellParts;
class ScreenMetrics;
class ShellChanges;

class DevicesShellPicture final : public ShellPicture {
public:
    // `screens` tells the screen the stage window is on (none: no key window, no screen).
    DevicesShellPicture(const ShellParts& parts, ShellChanges& changes,
                        std::shared_ptr<ScreenMetrics> screens);

    Subscription observe(std::function<void()> changed) override;
    double phoneLongEdge() const override;
    bool fillsColumn() const override;
    void setDrawnLongEdge(std::optional<double> edge) override;
    std::optional<ShellSize> pictureSize() const override;
    void setPictureSize(ShellSize size) override;
    std::optional<ShellSize> currentPicture() const override;
    std::uint64_t surfaceGeneration() const override;
    CaptureTool& capture() override;
    bool isStageVisible() const override;
    void setIsStageVisible(bool visible) override;
    void zoom(double factor) override;
    void actualSize() override;
    void fitToScreen() override;
    void refreshOrientation(const std::optional<std::string>& id) override;
    std::optional<ShellSize> pointSize() const override;

    bool showsDevices() const override;
    void setShowsDevices(bool shown) override;
    void moveSearchFocus() override;
    bool showsDeviceFrame() const override;
    void setShowsDeviceFrame(bool shown) override;
    bool showsTouches() const override;
    void setShowsTouches(bool shown) override;
    bool showsURLEntry() const override;
    void setShowsURLEntry(bool shown) override;

private:
    const ShellParts& parts_;
    ShellChanges& changes_;
    std::shared_ptr<ScreenMetrics> screens_;
};

} // namespace obrisk
