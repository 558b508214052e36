#include "App/Kit/PinchGuideView.h"
#include "App/Simulator/Views/SimInputWidget.h"
#include "App/Simulator/Views/SimScreenView.h"
#include "App/Simulator/Views/SimulatorWidgetView.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <string>
#include <vector>

namespace obrisk {
namespace {

std::string point(double x, double y) {
    return std::to_string(x).substr(0, 4) + "," + std::to_string(y).substr(0, 4);
}

// Each touch as "touch <phase> x,y", with " + x,y" for a second finger.
struct Recorder : SimInputSink {
    std::vector<std::string> events;
    TouchFeedbackLog feedback;
    bool direct = true;
    void touch(SimHID::Phase phase, double x, double y, std::optional<SimHID::Point> second,
               SimHID::AfterDispatch) override {
        events.push_back("touch " + std::to_string(static_cast<int>(phase)) + " " + point(x, y) +
                         (second ? " + " + point(second->x, second->y) : ""));
    }
    void usage(std::uint32_t, std::uint32_t usage, bool isDown) override {
        events.push_back((isDown ? "+" : "-") + std::to_string(usage));
    }
    void crown(double, int) override { events.push_back("crown"); }
    bool usesDTUHID() const override { return direct; }
    TouchFeedback& touchFeedback() override { return feedback; }
};

void mouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
    QApplication::sendEvent(&widget, &event);
}

// A trackpad's pinch step: `value` is the magnification since the last step.
void pinch(QWidget& widget, Qt::NativeGestureType type, QPointF at, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              widget.mapToGlobal(at), value, QPointF());
    QApplication::sendEvent(&widget, &event);
}

// A picture 200 by 400 at (100, 50) in a 400 by 500 layer, its input recorded.
struct SimInputLayer : ::testing::Test {
    QApplication& application = test::qtApplication();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    SimInputView input;
    SimInputWidget layer{input, [] { return SimRect{100, 50, 200, 400}; }};

    SimInputLayer() {
        input.hid = recorder;
        layer.resize(400, 500);
    }
};

TEST_F(SimInputLayer, ClicksInsideThePictureBecomeTouchesAndKeysBecomeUsagesOrText) {

    mouse(layer, QEvent::MouseButtonPress, {20, 20}); // outside the picture: nothing
    mouse(layer, QEvent::MouseButtonPress, {150, 150});
    mouse(layer, QEvent::MouseMove, {200, 250});
    mouse(layer, QEvent::MouseButtonRelease, {400, 250}); // beyond the edge: held to it
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"touch 0 0.25,0.25", "touch 1 0.50,0.50", "touch 2 1.00,0.50"}));

    recorder->events.clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(&layer, &enter);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    QApplication::sendEvent(&layer, &letter);
    QKeyEvent shortcut(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
    QApplication::sendEvent(&layer, &shortcut);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"+40", "-40", "+225", "+4", "-4", "-225"}));
}

// Tab and Shift-Tab in a form on the simulator: both go to the simulator as its Tab key, and the focus
// stays on the picture instead of moving to the window's next control.
TEST_F(SimInputLayer, TabGoesToTheSimulatorNotToTheWindowsNextControl) {
    QWidget window;
    layer.setParent(&window);
    QLineEdit beside(&window);
    window.show();
    layer.setFocus();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(&layer, &tab);
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, "");
    QApplication::sendEvent(&layer, &backtab);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"+43", "-43", "+43", "-43"}));
    EXPECT_EQ(window.focusWidget(), &layer);
    layer.setParent(nullptr); // the fixture owns it
}

// With the direct route's second finger, an Alt-drag is a pinch mirrored through the screen's
// centre (the guide showing both fingers while it is held) and a trackpad's pinch two fingers
// spreading from the pointer; on the older route, which takes one finger only, the Alt-drag is a
// plain drag and the pinch is left to the window.
TEST_F(SimInputLayer, AnAltDragAndATrackpadPinchAreFingerPairsWhenTheInputTakesASecondFinger) {
    mouse(layer, QEvent::MouseButtonPress, {150, 150}, Qt::AltModifier);
    ASSERT_TRUE(layer.pinchGuide().fingers().has_value()) << "the guide shows where both fingers are";
    EXPECT_EQ(layer.pinchGuide().fingers()->second, (ScreenFraction{0.75, 0.75}));
    mouse(layer, QEvent::MouseMove, {150, 250}, Qt::AltModifier);
    mouse(layer, QEvent::MouseButtonRelease, {150, 250});
    EXPECT_FALSE(layer.pinchGuide().fingers().has_value()) << "Alt let go: no guide";
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"touch 0 0.25,0.25 + 0.75,0.75", "touch 1 0.25,0.50 + 0.75,0.50",
                                        "touch 2 0.25,0.50 + 0.75,0.50"}));

    recorder->events.clear();
    pinch(layer, Qt::BeginNativeGesture, {200, 250}, 0);
    pinch(layer, Qt::ZoomNativeGesture, {200, 250}, 0.5);
    pinch(layer, Qt::EndNativeGesture, {200, 250}, 0);
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"touch 0 0.40,0.50 + 0.60,0.50", "touch 1 0.35,0.50 + 0.65,0.50",
                                        "touch 2 0.35,0.50 + 0.65,0.50"}));

    recorder->events.clear();
    recorder->direct = false;
    mouse(layer, QEvent::MouseButtonPress, {150, 150}, Qt::AltModifier);
    EXPECT_FALSE(layer.pinchGuide().fingers().has_value());
    mouse(layer, QEvent::MouseButtonRelease, {150, 250}, Qt::AltModifier);
    pinch(layer, Qt::BeginNativeGesture, {200, 250}, 0);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"touch 0 0.25,0.25", "touch 2 0.25,0.50"}));
}

void wheel(QWidget& widget, QPointF at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
    QWheelEvent event(at, widget.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(&widget, &event);
}

// Over a phone the wheel drags the content: a notch is one short swipe from the pointer (a tenth of
// the picture), a trackpad's phases are one long drag, and its momentum is left to the phone. Over a
// watch the same wheel turns the crown instead.
TEST_F(SimInputLayer, TheWheelScrollsAPhoneAsADragAndTurnsAWatchsCrown) {

    wheel(layer, {20, 20}, {}, {0, -120}, Qt::NoScrollPhase); // outside the picture: nothing
    wheel(layer, {200, 250}, {}, {0, -120}, Qt::NoScrollPhase);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"touch 0 0.50,0.50", "touch 1 0.50,0.45",
                                                          "touch 1 0.50,0.40", "touch 2 0.50,0.40"}));

    recorder->events.clear();
    wheel(layer, {200, 250}, {}, {}, Qt::ScrollBegin);
    wheel(layer, {200, 250}, {0, 40}, {0, 40}, Qt::ScrollUpdate);
    wheel(layer, {200, 250}, {0, 40}, {0, 40}, Qt::ScrollUpdate);
    wheel(layer, {200, 250}, {}, {}, Qt::ScrollEnd);
    wheel(layer, {200, 250}, {0, 40}, {0, 40}, Qt::ScrollMomentum);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"touch 0 0.50,0.50", "touch 1 0.50,0.60",
                                                          "touch 1 0.50,0.70", "touch 2 0.50,0.70"}));

    recorder->events.clear();
    input.turnsCrown = true;
    wheel(layer, {200, 250}, {}, {0, -120}, Qt::NoScrollPhase);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"crown"}));
}

// The app's simulator surface with a turned phone: the picture is drawn landscape in the middle of
// the view, and a click on it reaches the device at the point of the upright panel under the pointer.
TEST(SimInputWidget, AClickOnATurnedPictureLandsWhereThePictureShowsIt) {
    test::qtApplication();
    auto recorder = std::make_shared<Recorder>();
    SimulatorSurfaceWidget surface(nullptr);
    SimScreenView* screen = surface.screen();
    SimInputView input;
    input.hid = recorder;
    input.orientation = [screen] { return screen->orientation(); };
    surface.attachInput(input);
    surface.resize(600, 600);
    surface.show();
    test::settle();
    screen->setPanelSize({60, 100});

    struct Case {
        ControlOrientation orientation;
        SimSize shown;
        const char* touch; // at a tenth across and a quarter down the picture as shown
    };
    const Case cases[] = {
        {ControlOrientation::portrait, {351.6, 586}, "touch 0 0.10,0.25"},
        {ControlOrientation::landscapeLeft, {586, 351.6}, "touch 0 0.75,0.10"},
        {ControlOrientation::landscapeRight, {586, 351.6}, "touch 0 0.25,0.90"},
    };
    for (const Case& c : cases) {
        screen->setOrientation(c.orientation);
        SimRect shown = screen->currentLayout().shown;
        EXPECT_NEAR(shown.width, c.shown.width, 0.5) << static_cast<int>(c.orientation);
        EXPECT_NEAR(shown.height, c.shown.height, 0.5) << static_cast<int>(c.orientation);
        EXPECT_NEAR(shown.x + shown.width / 2, 300, 0.5) << "centred";
        recorder->events.clear();
        QPointF at(shown.x + shown.width * 0.1, shown.y + shown.height * 0.25);
        mouse(*surface.input(), QEvent::MouseButtonPress, at);
        mouse(*surface.input(), QEvent::MouseButtonRelease, at);
        ASSERT_FALSE(recorder->events.empty());
        EXPECT_EQ(recorder->events.front(), c.touch) << static_cast<int>(c.orientation);
    }
    // Alt held over the picture shows where a pinch's two fingers would land.
    screen->setOrientation(ControlOrientation::portrait);
    SimRect shown = screen->currentLayout().shown;
    QPointF over(shown.x + shown.width * 0.3, shown.y + shown.height * 0.3);
    QMouseEvent hover(QEvent::MouseMove, over, surface.input()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                      Qt::AltModifier);
    QApplication::sendEvent(surface.input(), &hover);
    ASSERT_TRUE(surface.input()->pinchGuide().fingers().has_value());
    test::settleMotions(surface);
    test::screenshot(surface, QStringLiteral("simulator-pinch-guide"));
    surface.detachInput();
}

} // namespace
} // namespace obrisk
