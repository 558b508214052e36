// The Android phone's stream view on Qt: the person's input through its layer, and its picture from a
// decoded fixture stream, dimmed while the stream reconnects.

#include "App/Android/Views/AndroidWidgetView.h"
#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "Devices/Stream/FrameDecoder.h"
#include "QtTestApp.h"
#include "VideoFixtures.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <cstdlib>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using Strings = std::vector<std::string>;

// The stream view a phone's backend drives: input through the layer, the dimmed picture while the
// stream reconnects, and the framed screen the shell finds.
TEST(AndroidWidgetView, CarriesThePictureAndThePersonsInput) {
    test::qtApplication();
    AndroidWidgetView view(nullptr);
    StreamSurfaceWidget* host = view.host();
    host->resize(300, 560);
    view.setVideoSize({96, 192});
    EXPECT_EQ(view.videoSize(), (PictureSize{96, 192}));
    EXPECT_EQ(firstFramedScreen(host), host);
    EXPECT_EQ(host->screenRect(), host->video()->screenRect());

    Strings sent;
    view.setSend([&](AgentWire::Bytes message) { sent.push_back(testing::wireText(message)); });
    auto gate = std::make_shared<InputGate>();
    view.setAgentGate(gate);
    QRectF shown = host->screenRect();
    QPointF centre = shown.center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, host->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host->inputLayer(), &press);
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
    FrameDecoder decoder;
    auto picture = decoder.decode(*packer.sample(stream.frames[0].data, 0));
    ASSERT_TRUE(picture);
    const std::int64_t painted = host->video()->paintedFrames();
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    view.watch(feed);
    feed->publish(picture);
    ASSERT_TRUE(test::settleUntil([&] { return host->video()->paintedFrames() > painted; }))
        << "the published picture is painted";
    auto blueAtCentre = [&](const QImage& image) {
        return image.pixelColor(static_cast<int>(centre.x()), static_cast<int>(centre.y()));
    };
    QColor live = blueAtCentre(test::screenshot(*host, QStringLiteral("android-stream-live")));
    view.setReconnecting(true);
    EXPECT_EQ(host->pictureOpacity(), StreamSurfaceWidget::reconnectingOpacity);
    QColor dimmed = blueAtCentre(test::screenshot(*host, QStringLiteral("android-stream-reconnecting")));
    EXPECT_GT(live.blue(), 200);
    EXPECT_LT(live.red() + live.green(), 60);
    const int change = std::abs(dimmed.red() - live.red()) + std::abs(dimmed.green() - live.green()) +
                       std::abs(dimmed.blue() - live.blue());
    EXPECT_GT(change, 60) << "the picture is dimmed";
    view.setReconnecting(false);
    EXPECT_EQ(host->pictureOpacity(), 1.0);
}

} // namespace
} // namespace obrisk
