#include "App/Kit/FramedScreen.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/ViewModel/PlainShellModel.h"
#include "App/Shell/Views/PhoneStage.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Simulator/Views/SimInputWidget.h"
#include "App/Simulator/Views/SimScreenView.h"
#include "App/Simulator/Views/SimulatorWidgetView.h"
#include "Devices/Common/Tools.h"
#include "Devices/Contract/TouchFeedbackChannel.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "QtTestApp.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QMouseEvent>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <future>
#include <set>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

template <class T>
T waitOnQt(std::future<T> result) {
    test::settleUntil([&] { return result.wait_for(0ms) == std::future_status::ready; });
    return result.get();
}

// The live phone's picture comes onto the stage fading in and growing from 0.97, and a lost
// connection dims it through the same one effect; the picture draws through it all the way and is
// untouched at rest. Motion runs on the test's clock.
void showOnAStage(QWidget* surface) {
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    double now = 100;
    PlainShellModel model;
    shell::DeviceTarget phone = shell::DeviceTarget::make("sim:1", shell::DeviceKind::simulator, "1",
                                                          "Surface Phone", "", DeviceAvailability::ready());
    model.rows = {phone};
    model.selected = phone.id;
    model.live = {phone.id};
    model.shownPhase = shell::ConnectionPhase::live();
    QWidget* offered = nullptr;
    QWidget window;
    window.resize(460, 900);
    auto* stage = new PhoneStage(
        {model, model, model, model, model, model, model}, [&] { return offered; }, [](const std::string&) {},
        &window);
    stage->motionClock = [&] { return now; };
    stage->resize(460, 900);
    window.show();
    test::settle();
    auto step = [&](double seconds) {
        // A change's layout ends, and the motions it sets off start, before the clock moves.
        test::settleLayouts();
        stage->pictureMotion()->step();
        stage->dimMotion()->step();
        now += seconds;
        stage->pictureMotion()->step();
        stage->dimMotion()->step();
        test::settleLayouts();
    };
    auto middle = [&] { return stage->grab().toImage().pixelColor(230, 450); };
    auto opacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(stage->mount()->graphicsEffect());
        return effect == nullptr ? 1.0 : effect->opacity();
    };

    offered = surface;
    ++model.generation;
    model.changed();
    ASSERT_NE(stage->mount(), nullptr);
    step(0.08);
    EXPECT_GT(opacity(), 0);
    EXPECT_LT(opacity(), 1);
    EXPECT_LT(stage->mount()->width(), 460) << "still growing";
    QColor entering = middle();
    test::screenshot(window, QStringLiteral("stage-testbed-picture-entering"));
    step(1);
    EXPECT_EQ(stage->mount()->graphicsEffect(), nullptr);
    EXPECT_EQ(stage->mount()->geometry(), QRect(0, 0, 460, 900));
    QColor whole = middle();
    EXPECT_EQ(whole, surface->grab().toImage().pixelColor(230, 450)) << "untouched at rest";
    EXPECT_NE(entering, whole) << "part way, the picture shows faded";

    model.shownPhase = shell::ConnectionPhase::lost("Connection lost");
    model.live.clear();
    model.changed();
    step(1);
    EXPECT_DOUBLE_EQ(opacity(), 0.45);
    EXPECT_NE(middle(), whole) << "dimmed";
    MotionValue::setInstant(true);
    ReducedMotion::force(std::nullopt);
}

// The simulator backend as the app makes it with windows, over the live testbed phone: the surface
// a mount hosts shows the phone's picture, is the framed screen and touch input the shell looks
// for, and lets go of the input when the backend goes before it. The picture is written out for a
// look when OBRISK_SIMULATOR_SURFACE_SHOT names a file.
TEST(SimulatorWidgetView, TheAppsSimulatorSurfaceShowsTheLivePhone) {
    test::qtApplication();
    testbed::TestbedHarness harness;
    TestbedDevice device = harness.bootNew("Surface Phone");
    TestbedSimPlatform platform{
        {harness.set().folder(), testbed::TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    QtMainExecutor main;
    Tools tools{ToolPaths(ToolPaths::Environment{}, harness.set().folder())};
    SimulatorBackendServices services;
    services.main = &main;
    services.runtime = &runtime;
    services.tools = &tools;
    services.makeView = [](std::shared_ptr<TouchFeedbackChannel> feedback) {
        return std::make_shared<SimulatorWidgetView>(std::move(feedback));
    };
    auto backend = simulatorBackendMaker(services)(device.udid, false);
    auto surface = backend->surface();
    auto* drawn = dynamic_cast<WidgetSurface*>(surface.get());
    ASSERT_TRUE(drawn);
    QWidget* widget = drawn->widget();
    EXPECT_EQ(firstFramedScreen(widget), dynamic_cast<FramedScreen*>(widget));
    EXPECT_EQ(touchFeedbackIn(widget), surface->touchFeedback());

    waitOnQt(boost::asio::co_spawn(main.executor(), backend->start(), boost::asio::use_future));
    widget->resize(460, 900);
    widget->show();
    auto* screen = static_cast<SimulatorWidgetView*>(drawn)->host()->screen();
    // Shown once the stage has painted a frame at the phone's size.
    test::settleUntil([&] {
        return screen->paintedFrames() >= 1 && surface->videoSize() == PictureSize{1170, 2532};
    });
    EXPECT_EQ(surface->videoSize(), (PictureSize{1170, 2532}));
    QImage shot = widget->grab().toImage();
    if (const char* path = std::getenv("OBRISK_SIMULATOR_SURFACE_SHOT")) {
        shot.save(QString::fromUtf8(path));
    }
    QRectF shown = dynamic_cast<FramedScreen*>(widget)->screenRect();
    EXPECT_GT(shown.width(), 300);
    std::set<QRgb> colours;
    for (int y = static_cast<int>(shown.top()) + 5; y < shown.bottom() - 5; y += 20) {
        colours.insert(shot.pixel(static_cast<int>(shown.center().x()), y));
    }
    EXPECT_GT(colours.size(), 3U) << "the phone's picture, not an empty view";
    showOnAStage(widget);

    waitOnQt(boost::asio::co_spawn(main.executor(), backend->stop(), boost::asio::use_future));
    auto* host = static_cast<SimulatorWidgetView*>(drawn)->host();
    backend.reset();
    EXPECT_EQ(host->input(), nullptr) << "no input left over a gone backend";
    int inputs = 0;
    for (QObject* child : widget->children()) {
        inputs += dynamic_cast<SimInputWidget*>(child) != nullptr;
    }
    EXPECT_EQ(inputs, 0);
    QMouseEvent press(QEvent::MouseButtonPress, shown.center(), widget->mapToGlobal(shown.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

} // namespace
} // namespace obrisk
