#pragma once

// The shell's view of the stage's picture and how it is shown: the person's long edge and the
// picture's size (Actual Size, Fit to Screen, zoom), the current surface's picture, the shutter's
// and recordings' state, whether the stage window is on screen, and the view options (the device
// list, the frame, touches, the address field).
//
//   picture.zoom(1.25);
//   std::optional<ShellSize> size = picture.pictureSize();
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "Devices/Contract/ShellGeometry.h"

#include <cstdint>
#include <optional>

namespace obrisk {

class CaptureTool;

class ShellPicture : public ShellArea {
public:
    virtual double phoneLongEdge() const = 0;
    // Whether the full window's picture fills its centre column rather than keeping the long edge.
    virtual bool fillsColumn() const { return true; }
    // The long edge the full window draws the device at while it fills the column (what a zoom
    // starts from then); none where the device is drawn at phoneLongEdge.
    virtual void setDrawnLongEdge(std::optional<double>) { }
    virtual std::optional<ShellSize> pictureSize() const = 0;
    virtual void setPictureSize(ShellSize size) = 0;
    // The picture's size in the shown device's points, which is what its apps lay out in; the
    // picture's own size when the device does not say its scale. The inspector measures in the
    // picture's own units (pictureSize), the figures a screenshot of the device shows.
    virtual std::optional<ShellSize> pointSize() const { return pictureSize(); }
    // The size of the picture the shown device's surface presents right now (none without a surface
    // or before its first frame); the follower reads it and stores it as pictureSize.
    virtual std::optional<ShellSize> currentPicture() const = 0;
    virtual std::uint64_t surfaceGeneration() const = 0;
    // Recordings and the count of screenshots of the shown device (the shutter flash follows it).
    virtual CaptureTool& capture() = 0;
    virtual bool isStageVisible() const = 0;
    virtual void setIsStageVisible(bool visible) = 0;
    virtual void zoom(double factor) = 0;
    virtual void actualSize() = 0;
    virtual void fitToScreen() = 0;
    // Asks a live simulator (the shown device, or the one with this id) for its orientation, at most
    // once a second, and turns its screen view to the orientation last read.
    virtual void refreshOrientation(const std::optional<std::string>& id = std::nullopt) = 0;

    // --- View options ---------------------------------------------------------------------------
    virtual bool showsDevices() const = 0;
    virtual void setShowsDevices(bool shown) = 0;
    virtual void moveSearchFocus() = 0;
    virtual bool showsDeviceFrame() const = 0;
    virtual void setShowsDeviceFrame(bool shown) = 0;
    virtual bool showsTouches() const = 0;
    virtual void setShowsTouches(bool shown) = 0;
    virtual bool showsURLEntry() const = 0;
    virtual void setShowsURLEntry(bool shown) = 0;
};

} // namespace obrisk
