// The guard against real input while a self-test drives the app.

#include "App/Kit/RealInputGuard.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>
#include <initializer_list>

namespace obrisk {

// While a self-test drives the app, only its own (not window-system) pointer and key events pass,
// and scrolling never does; otherwise nothing is refused.
TEST(RealInputGuard, RefusesOnlyWhileScriptedAndLetsTheDriversOwnEventsThrough) {
    test::qtApplication();
    const QPointF at(10, 10);
    QMouseEvent click(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QWheelEvent wheel(at, at, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QEvent other(QEvent::Show);
    for (QEvent* event : std::initializer_list<QEvent*>{&click, &key, &wheel, &other}) {
        EXPECT_FALSE(RealInputGuard::blocks(*event, false)) << event->type();
    }
    EXPECT_FALSE(RealInputGuard::blocks(click, true)) << "the driver's click is no real input";
    EXPECT_FALSE(RealInputGuard::blocks(key, true));
    EXPECT_TRUE(RealInputGuard::blocks(wheel, true));
    EXPECT_FALSE(RealInputGuard::blocks(other, true));

    ::setenv("OBRISK_DEVICES_SELFTEST", "", 1);
    EXPECT_TRUE(RealInputGuard::scripted()) << "set, even empty";
    ::unsetenv("OBRISK_DEVICES_SELFTEST");
    EXPECT_FALSE(RealInputGuard::scripted());
}

} // namespace obrisk
