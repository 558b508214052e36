// The streamed picture's input layer on Qt: synthetic mouse, wheel, pinch and key events over a video
// view, checked as the messages the live agent of the test phone received and injected.

#include "AndroidPhone/AgentHarness.h"
#include "App/Kit/PinchGuideView.h"
#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "QtTestApp.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>

#include <string>
#include <vector>

namespace obrisk {
namespace streaminputwidget_test {

using Strings = std::vector<std::string>;

// A video view with the input layer over it, the picture 400 × 800.
struct Phone {
    bool started = (test::qtApplication(), true); // before any widget
    QWidget window;
    StreamVideoView* video = new StreamVideoView(&window);
    StreamInputWidget* layer = new StreamInputWidget(&window);
    // Another control of the window, where the focus chain would take Tab.
    QLineEdit* beside = new QLineEdit(&window);

    Phone() {
        window.resize(420, 860);
        video->setGeometry(0, 0, 420, 860);
        layer->setGeometry(0, 0, 420, 860);
        beside->setGeometry(0, 0, 10, 10);
        video->setVideoSize({400, 800});
        layer->input().screenRect = [this] {
            QRectF shown = video->screenRect();
            return std::optional(ShellRect{shown.x(), shown.y(), shown.width(), shown.height()});
        };
        window.show();
        // On screen once the platform says so, and laid out: the events below are sent at places
        // of the picture.
        EXPECT_TRUE(test::settleOnScreen(window)) << "the window never came on screen";
    }

    // A point of the picture, given as fractions.
    QPointF at(double x, double y) const {
        QRectF shown = video->screenRect();
        return {shown.x() + x * shown.width(), shown.y() + y * shown.height()};
    }
    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {}) {
        const bool held = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, point, layer->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held ? Qt::LeftButton : Qt::NoButton, modifiers);
        QApplication::sendEvent(layer, &event);
    }
    void key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(layer, &event);
    }
    void pinch(Qt::NativeGestureType type, QPointF point, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, point, point,
                                  layer->mapToGlobal(point), value, QPointF());
        QApplication::sendEvent(layer, &event);
    }
};

TEST(StreamInputWidget, PersonsInputReachesThePhoneAsAgentMessages) {
    const std::string sid = testing::uniqueSid("input");
    testing::AgentProcess agent({sid + ":800:10:400,800,0"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    testing::AgentLink link(sid);

    Phone phone;
    phone.layer->input().send = [&](AgentWire::Bytes message) { link.send(message); };
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));

    phone.mouse(QEvent::MouseButtonPress, phone.at(0.5, 0.5));
    phone.mouse(QEvent::MouseButtonRelease, phone.at(0.5, 0.5));
    // Alt (option) mirrors a second finger through the centre.
    phone.mouse(QEvent::MouseButtonPress, phone.at(0.25, 0.25), Qt::AltModifier);
    EXPECT_TRUE(phone.layer->pinchGuide().fingers().has_value()) << "the guide shows the two fingers";
    phone.mouse(QEvent::MouseMove, phone.at(0.5, 0.25), Qt::AltModifier);
    phone.mouse(QEvent::MouseButtonRelease, phone.at(0.5, 0.25), Qt::AltModifier);
    {
        QWheelEvent notch(phone.at(0.5, 0.5), phone.layer->mapToGlobal(phone.at(0.5, 0.5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(phone.layer, &notch);
    }
    phone.key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    phone.layer->setFocus();
    phone.key(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    phone.key(Qt::Key_Backtab, Qt::ShiftModifier, QString());
    EXPECT_EQ(phone.window.focusWidget(), phone.layer) << "Tab stays with the phone";
    phone.key(Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é"));
    phone.key(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")); // the window's shortcut
    phone.key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    phone.pinch(Qt::BeginNativeGesture, phone.at(0.5, 0.5), 0);
    phone.pinch(Qt::ZoomNativeGesture, phone.at(0.5, 0.5), 0.5);
    phone.pinch(Qt::EndNativeGesture, phone.at(0.5, 0.5), 0);

    const Strings expected{
        "touch down 0 32768,32768",
        "touch up 0 32768,32768",
        "touch down 0 16384,16384",
        "touch down 1 49151,49151",
        "touch move 0 32768,16384",
        "touch move 1 32768,49151",
        "touch up 1 32768,49151",
        "touch up 0 32768,16384",
        "scroll 32768,32768 0,-120",
        "key down 66 0",
        "key up 66 0",
        "key down 61 0",
        "key up 61 0",
        "key down 61 0",
        "key up 61 0",
        "text é",
        "text from the clipboard",
        "touch down 0 26214,32768",
        "touch down 1 39321,32768",
        "touch move 0 22937,32768",
        "touch move 1 42598,32768",
        "touch up 1 42598,32768",
        "touch up 0 22937,32768",
    };
    // The bridge's log: capture first, then one line per injection ("handle <type> <body in hex>").
    Strings injected;
    for (int round = 0; round < 100 && injected.size() < expected.size(); ++round) {
        agent.waitForLog(1 + expected.size(), std::chrono::milliseconds(200));
        injected.clear();
        for (const std::string& line : agent.log()) {
            if (line.rfind("handle ", 0) != 0) {
                continue;
            }
            std::size_t space = line.find(' ', 7);
            std::uint8_t type = static_cast<std::uint8_t>(std::stoi(line.substr(7, space - 7)));
            AgentWire::Bytes body;
            for (std::size_t i = space + 1; i + 1 < line.size(); i += 2) {
                body.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            }
            injected.push_back(testing::wireText(testing::frame(type, body)));
        }
    }
    EXPECT_EQ(injected, expected);

    link.send(AgentWire::shutdown());
    agent.linesToSessionEnd();
    EXPECT_EQ(agent.wait(), 0);
}

TEST(StreamInputWidget, KeyTableAndPausing) {
    const std::pair<int, std::optional<std::uint32_t>> keys[] = {
        {Qt::Key_Return, 66},      {Qt::Key_Enter, 66},
        {Qt::Key_Backspace, 67},   {Qt::Key_Delete, 112},
        {Qt::Key_Tab, 61},         {Qt::Key_Backtab, 61},
        {Qt::Key_Escape, 4},       {Qt::Key_Left, 21},
        {Qt::Key_Right, 22},       {Qt::Key_Up, 19},
        {Qt::Key_Down, 20},        {Qt::Key_Home, 122},
        {Qt::Key_End, 123},        {Qt::Key_PageUp, 92},
        {Qt::Key_PageDown, 93},    {Qt::Key_Shift, std::nullopt},
        {Qt::Key_A, std::nullopt},
    };
    for (const auto& [key, code] : keys) {
        EXPECT_EQ(StreamInputWidget::androidKeycode(key), code) << key;
    }

    Phone phone;
    Strings sent;
    phone.layer->input().send = [&](AgentWire::Bytes message) { sent.push_back(testing::wireText(message)); };
    phone.layer->input().agentGate = std::make_shared<InputGate>();
    phone.mouse(QEvent::MouseButtonPress, phone.at(0.5, 0.5));
    EXPECT_TRUE(phone.layer->input().agentGate->personTouching());
    phone.layer->setPaused(true);
    EXPECT_FALSE(phone.layer->input().agentGate->personTouching());
    EXPECT_TRUE(phone.layer->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks fall through";
    phone.mouse(QEvent::MouseButtonPress, phone.at(0.5, 0.5));
    EXPECT_EQ(sent, (Strings{"touch down 0 32768,32768", "touch cancel 0 0,0"}));
}

} // namespace streaminputwidget_test
} // namespace obrisk
