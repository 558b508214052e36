// The Android input layer on Qt: synthetic mouse, wheel, pinch and key events over a video view,
// checked as the messages the live agent of the test phone received and injected.

#include "AndroidPhone/AgentHarness.h"
#include "App/Android/Views/AndroidWidgetView.h"
#include "App/Kit/AndroidInputWidget.h"
#include "App/Kit/AndroidVideoView.h"
#include "App/Kit/PinchGuideView.h"
#include "App/Kit/RealInputGuard.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "QtTestApp.h"
#include "VideoFixtures.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cstdlib>
#include <string>
#include <vector>

namespace obrisk {
namespace androidinputwidget_test {

using Strings = std::vector<std::string>;

// A video view with the input layer over it, the picture 400 × 800.
struct Phone {
    bool started = (test::qtApplication(), true); // before any widget
    QWidget window;
    AndroidVideoView* video = new AndroidVideoView(&window);
    AndroidInputWidget* layer = new AndroidInputWidget(&window);

    Phone() {
        window.resize(420, 860);
        video->setGeometry(0, 0, 420, 860);
        layer->setGeometry(0, 0, 420, 860);
        video->setVideoSize({400, 800});
        layer->input().screenRect = [this] {
            QRectF shown = video->screenRect();
            return std::optional(ShellRect{shown.x(), shown.y(), shown.width(), shown.height()});
        };
        window.show();
        test::settle(10);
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

TEST(AndroidInputWidget, PersonsInputReachesThePhoneAsAgentMessages) {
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

TEST(AndroidInputWidget, KeyTableAndPausing) {
    const std::pair<int, std::optional<std::uint32_t>> keys[] = {
        {Qt::Key_Return, 66},      {Qt::Key_Enter, 66},    {Qt::Key_Backspace, 67},
        {Qt::Key_Delete, 112},     {Qt::Key_Tab, 61},      {Qt::Key_Escape, 4},
        {Qt::Key_Left, 21},        {Qt::Key_Right, 22},    {Qt::Key_Up, 19},
        {Qt::Key_Down, 20},        {Qt::Key_Home, 122},    {Qt::Key_End, 123},
        {Qt::Key_PageUp, 92},      {Qt::Key_PageDown, 93}, {Qt::Key_Shift, std::nullopt},
        {Qt::Key_A, std::nullopt},
    };
    for (const auto& [key, code] : keys) {
        EXPECT_EQ(AndroidInputWidget::androidKeycode(key), code) << key;
    }

    Phone phone;
    Strings sent;
    phone.layer->input().send = [&](AgentWire::Bytes message) { sent.push_back(testing::wireText(message)); };
    phone.layer->input().agentGate = std::make_shared<AgentInputGate>();
    phone.mouse(QEvent::MouseButtonPress, phone.at(0.5, 0.5));
    EXPECT_TRUE(phone.layer->input().agentGate->personTouching());
    phone.layer->setPaused(true);
    EXPECT_FALSE(phone.layer->input().agentGate->personTouching());
    EXPECT_TRUE(phone.layer->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks fall through";
    phone.mouse(QEvent::MouseButtonPress, phone.at(0.5, 0.5));
    EXPECT_EQ(sent, (Strings{"touch down 0 32768,32768", "touch cancel 0 0,0"}));
}

// The stream view a phone's backend drives: input through the layer, the dimmed picture while the
// stream reconnects, and the framed screen the shell finds.
TEST(AndroidWidgetView, CarriesThePictureAndThePersonsInput) {
    test::qtApplication();
    AndroidWidgetView view(nullptr);
    AndroidSurfaceWidget* host = view.host();
    host->resize(300, 560);
    view.setVideoSize({96, 192});
    EXPECT_EQ(view.videoSize(), (PictureSize{96, 192}));
    EXPECT_EQ(firstFramedScreen(host), host);
    EXPECT_EQ(host->screenRect(), host->video()->screenRect());

    Strings sent;
    view.setSend([&](AgentWire::Bytes message) { sent.push_back(testing::wireText(message)); });
    auto gate = std::make_shared<AgentInputGate>();
    view.setAgentGate(gate);
    QRectF shown = host->screenRect();
    QPointF centre = shown.center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, host->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host->input(), &press);
    EXPECT_TRUE(view.touching());
    EXPECT_TRUE(gate->personTouching());
    view.releaseTouches();
    EXPECT_FALSE(view.touching());
    EXPECT_FALSE(gate->personTouching());
    EXPECT_EQ(sent, (Strings{"touch down 0 32768,32768", "touch cancel 0 0,0"}));

    // A blue picture, dimmed while the stream reconnects.
    host->show();
    videofixture::EncodedStream stream = videofixture::EncodedStream::make(
        {.width = 96, .height = 192, .frames = 2, .source = "color=c=blue"});
    AnnexBPacker packer(stream.hello());
    ASSERT_TRUE(packer.configure(stream.config));
    AgentFrameDecoder decoder;
    auto picture = decoder.decode(*packer.sample(stream.frames[0].data, 0));
    ASSERT_TRUE(picture);
    const std::int64_t painted = host->video()->paintedFrames();
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    view.watch(feed);
    feed->publish(picture);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         host->video()->paintedFrames() == painted && std::chrono::steady_clock::now() < until;) {
        test::settle(10);
    }
    auto blueAtCentre = [&](const QImage& image) {
        return image.pixelColor(static_cast<int>(centre.x()), static_cast<int>(centre.y()));
    };
    QColor live = blueAtCentre(test::screenshot(*host, QStringLiteral("android-stream-live")));
    view.setReconnecting(true);
    EXPECT_EQ(host->pictureOpacity(), AndroidSurfaceWidget::reconnectingOpacity);
    QColor dimmed = blueAtCentre(test::screenshot(*host, QStringLiteral("android-stream-reconnecting")));
    EXPECT_GT(live.blue(), 200);
    EXPECT_LT(live.red() + live.green(), 60);
    const int change = std::abs(dimmed.red() - live.red()) + std::abs(dimmed.green() - live.green()) +
                       std::abs(dimmed.blue() - live.blue());
    EXPECT_GT(change, 60) << "the picture is dimmed";
    view.setReconnecting(false);
    EXPECT_EQ(host->pictureOpacity(), 1.0);
}

// A drop dims the picture to 0.45 and the next connection brings it back, both animated: on the
// quick spring, or linearly in 0.12 s under reduced motion; out of sight it jumps.
TEST(AndroidSurfaceWidget, TheReconnectDimmingIsAnimated) {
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
        auto* host = new AndroidSurfaceWidget(nullptr, &window);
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
        EXPECT_EQ(host->pictureOpacity(), AndroidSurfaceWidget::reconnectingOpacity);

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
        EXPECT_EQ(host->pictureOpacity(), AndroidSurfaceWidget::reconnectingOpacity);
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

} // namespace androidinputwidget_test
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
