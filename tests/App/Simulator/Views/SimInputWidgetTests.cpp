#include "App/Simulator/Views/SimInputWidget.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <string>
#include <vector>

namespace obrisk {
namespace {

struct Recorder : SimInputSink {
    std::vector<std::string> events;
    TouchFeedbackLog feedback;
    void touch(SimHID::Phase phase, double x, double y, std::optional<SimHID::Point>,
               SimHID::AfterDispatch) override {
        events.push_back("touch " + std::to_string(static_cast<int>(phase)) + " " +
                         std::to_string(x).substr(0, 4) + "," + std::to_string(y).substr(0, 4));
    }
    void usage(std::uint32_t, std::uint32_t usage, bool isDown) override {
        events.push_back((isDown ? "+" : "-") + std::to_string(usage));
    }
    void crown(double, int) override { events.push_back("crown"); }
    bool usesDTUHID() const override { return true; }
    TouchFeedback& touchFeedback() override { return feedback; }
};

void mouse(QWidget& widget, QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

TEST(SimInputWidget, ClicksInsideThePictureBecomeTouchesAndKeysBecomeUsagesOrText) {
    test::qtApplication();
    auto recorder = std::make_shared<Recorder>();
    SimInputView input;
    input.hid = recorder;
    SimInputWidget layer(input, [] { return SimRect{100, 50, 200, 400}; });
    layer.resize(400, 500);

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

} // namespace
} // namespace obrisk
