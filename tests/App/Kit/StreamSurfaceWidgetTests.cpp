// The streamed picture's host widget on the offscreen platform: the picture's dimming while its
// stream reconnects.

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/StreamSurfaceWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "App/Kit/WidgetMotion.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace obrisk {
namespace {

// A drop dims the picture to 0.45 and the next connection brings it back, both animated: on the
// quick spring, or linearly in 0.12 s under reduced motion; out of sight it jumps.
TEST(StreamSurfaceWidget, TheReconnectDimmingIsAnimated) {
    test::qtApplication();
    struct Case {
        bool reduced;
        double halfway; // the opacity 0.06 s into the dim
    };
    const double spring = 1 - 0.55 * StageMotion::progress(StageMotion::quick, false, 0.06);
    MotionValue::setInstant(false);
    for (const auto& [reduced, halfway] : {Case{false, spring}, Case{true, 0.725}}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "spring");
        ReducedMotion::force(reduced);
        QWidget window;
        window.resize(200, 300);
        auto* host = new StreamSurfaceWidget(nullptr, &window);
        host->resize(200, 300);
        double now = 0;
        host->dimming().motion().setClock([&now] { return now; });
        window.show();
        host->setReconnecting(true);
        now = 0.06;
        host->dimming().motion().step();
        EXPECT_NEAR(host->pictureOpacity(), halfway, 1e-9);
        EXPECT_GT(host->pictureOpacity(), 0.45);
        EXPECT_LT(host->pictureOpacity(), 1);
        now = 1;
        host->dimming().motion().step();
        EXPECT_EQ(host->pictureOpacity(), StreamSurfaceWidget::reconnectingOpacity);

        host->setReconnecting(false);
        now = 1.06;
        host->dimming().motion().step();
        EXPECT_NEAR(host->pictureOpacity(), 1.45 - halfway, 1e-9) << "back the same way";
        now = 2;
        host->dimming().motion().step();
        EXPECT_EQ(host->pictureOpacity(), 1.0);
        EXPECT_EQ(host->video()->graphicsEffect(), nullptr) << "a whole picture draws without an effect";

        window.hide();
        host->setReconnecting(true);
        EXPECT_EQ(host->pictureOpacity(), StreamSurfaceWidget::reconnectingOpacity);
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

} // namespace
} // namespace obrisk
