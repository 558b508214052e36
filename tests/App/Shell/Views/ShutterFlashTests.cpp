#include "App/Shell/Views/ShutterFlash.h"

#include "App/Model/CaptureTool.h"
#include "QtTestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

QImage flashFrame(const ShutterFlash& flash, double elapsed) {
    QImage image(flash.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    flash.paintFlash(painter, elapsed);
    return image;
}

TEST(ShutterFlash, EachShotFlashesThePictureAndFadesOnASpring) {
    test::qtApplication();
    CaptureTool capture;
    QWidget stage;
    stage.resize(214, 414);
    ShutterFlash flash(
        capture,
        [] {
            return ShellSize{1170, 2532};
        },
        &stage);
    flash.resize(214, 414);
    EXPECT_EQ(flash.opacity(), 0) << "nothing before the first shot";
    EXPECT_TRUE(flash.testAttribute(Qt::WA_TransparentForMouseEvents));

    EXPECT_NEAR(ShutterFlash::opacityAt(0), 0.75, 1e-9);
    EXPECT_LT(ShutterFlash::opacityAt(0.2), 0.4);
    EXPECT_LT(ShutterFlash::opacityAt(1.0), 0.01);

    // The picture fits 200 x 400 inside the 7-point inset: x 7..207 is too wide for 1170 x 2532,
    // so the width is about 185 and the rectangle is centred.
    QImage start = flashFrame(flash, 0);
    QColor centre = start.pixelColor(107, 207);
    EXPECT_NEAR(centre.red(), 191, 2) << "white at 0.75 over black";
    EXPECT_EQ(start.pixelColor(2, 2), QColor(Qt::black)) << "outside the picture";
    EXPECT_EQ(start.pixelColor(16, 9), QColor(Qt::black)) << "the rounded corner";
    EXPECT_EQ(flashFrame(flash, 2.0).pixelColor(107, 207), QColor(Qt::black));

    capture.shots.set(1);
    EXPECT_NEAR(flash.opacity(), 0.75, 0.05);
    // The fade runs on the wall clock: wait until it has begun.
    test::settleUntil([&] { return flash.opacity() < 0.7; });
    double fading = flash.opacity();
    EXPECT_LT(fading, 0.7);
    capture.shots.set(2);
    EXPECT_GT(flash.opacity(), fading) << "a new shot starts the flash again";
}

} // namespace
} // namespace obrisk
