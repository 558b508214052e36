#pragma once

// The white flash over the device picture when a screenshot of the shown device is taken: a
// rounded rectangle the size of the fitted picture (corner radius 0.145 of its shorter side) that
// jumps to 0.75 opacity on every new shot and fades out on a spring (response 0.38 s, damping 0.84).
// A shot during a fade starts it again. It takes no clicks.
//
//   auto* flash = new ShutterFlash(model.capture, [&] { return pictureSize(); }, stage);
//
// Main thread only.

#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Observable.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace obrisk {

class CaptureTool;

class ShutterFlash : public QWidget {
public:
    static constexpr double peakOpacity = 0.75;
    static constexpr double response = 0.38;
    static constexpr double damping = 0.84;
    static constexpr double cornerFraction = 0.145;

    ShutterFlash(CaptureTool& capture, std::function<ShellSize()> picture, QWidget* parent = nullptr);

    // The flash's opacity `elapsed` seconds after a shot.
    static double opacityAt(double elapsed);
    // The current opacity (0 when no flash runs).
    double opacity() const;
    // Paints the flash as it stands `elapsed` seconds after the last shot.
    void paintFlash(QPainter& painter, double elapsed) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void shot();

    std::function<ShellSize()> picture_;
    Subscription shots_;
    std::optional<QElapsedTimer> since_;
    QTimer frames_;
};

} // namespace obrisk
