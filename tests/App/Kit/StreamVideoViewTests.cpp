// The streamed-phone video view: where the picture goes, and pictures its feed hands it on the
// reader's thread (a decoded fixture stream, and the live agent's) painted without the main thread waiting.

#include "AndroidPhone/AgentHarness.h"
#include "App/Kit/StreamVideoView.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Common/Metrics.h"
#include "QtTestApp.h"
#include "VideoFixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

#include <future>
#include <thread>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace videofixture;

TEST(StreamVideoView, FitsThePictureInsideTheBezel) {
    test::qtApplication();
    StreamVideoView view;
    view.resize(500, 800);
    // Before the first hello the picture fills the view less 7 points on every side.
    EXPECT_EQ(view.screenRect(), QRectF(7, 7, 486, 786));
    EXPECT_EQ(view.contentsScale(), 2.0) << "in no shown window";

    view.setVideoSize({864, 1920});
    QRectF screen = view.screenRect();
    EXPECT_NEAR(screen.x(), 73.15, 0.001);
    EXPECT_NEAR(screen.y(), 7, 0.001);
    EXPECT_NEAR(screen.width(), 353.7, 0.001);
    EXPECT_NEAR(screen.height(), 786, 0.001);
    EXPECT_NEAR(view.cornerRadius(), 42.444, 0.001);
    view.setRadiusFraction(0.2);
    EXPECT_NEAR(view.cornerRadius(), 70.74, 0.001);
}

// Decoded pictures of a fixture stream, as the reader hands them over.
std::vector<std::shared_ptr<const DecodedPicture>> decodedPictures(const EncodedStream& stream) {
    AnnexBPacker packer(stream.hello());
    EXPECT_TRUE(packer.configure(stream.config));
    FrameDecoder decoder;
    std::vector<std::shared_ptr<const DecodedPicture>> pictures;
    for (const EncodedFrame& frame : stream.frames) {
        if (auto picture = decoder.decode(*packer.sample(frame.data, 0))) {
            pictures.push_back(picture);
        }
    }
    return pictures;
}

// The size in pixels a picture is prepared at: the shown rectangle's, its width rounded up to even.
QSize preparedSize(const StreamVideoView& view) {
    QRectF screen = view.screenRect();
    double scale = view.contentsScale();
    const int width = static_cast<int>(std::lround(screen.width() * scale));
    return {width + width % 2, static_cast<int>(std::lround(screen.height() * scale))};
}

TEST(StreamVideoView, PaintsPicturesPreparedOnTheReadersThreadAtTheShownSize) {
    test::qtApplication();
    EncodedStream stream =
        EncodedStream::make({.width = 96, .height = 192, .frames = 8, .source = "color=c=blue"});
    auto pictures = decodedPictures(stream);
    ASSERT_EQ(pictures.size(), 8u);

    StreamVideoView view;
    view.resize(200, 300);
    view.setVideoSize({96, 192});
    view.show();
    ASSERT_TRUE(test::settleOnScreen(view)) << "the view's window never came on screen";
    std::int64_t paintedBefore = view.paintedFrames();
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    view.watch(feed, {.forgetsOnClear = true});
    std::thread reader([&] {
        for (const auto& picture : pictures) {
            feed->publish(picture);
        }
    });
    reader.join();
    // The main thread runs no repaint until every picture is prepared, so the repaints they asked
    // for are all due at once.
    view.waitUntilPrepared();
    test::settleUntil([&] { return view.paintedFrames() != paintedBefore; });
    // Eight pictures folded into the one repaint that was due, at the rectangle's size in pixels.
    EXPECT_EQ(view.paintedFrames() - paintedBefore, 1);
    EXPECT_EQ(view.shownPicture().size(), preparedSize(view));
    QColor middle =
        view.shownPicture().pixelColor(view.shownPicture().width() / 2, view.shownPicture().height() / 2);
    EXPECT_GT(middle.blue(), 200);
    EXPECT_LT(middle.red(), 40);
    // Drawn pixel for pixel where the rectangle is: up to its edges on the screen's middle row, and
    // nowhere past them.
    const QImage drawn = view.grab().toImage();
    const QRectF screen = view.screenRect();
    const int row = static_cast<int>(screen.center().y());
    for (const int column : {static_cast<int>(screen.left()) + 1, static_cast<int>(screen.center().x()),
                             static_cast<int>(screen.right()) - 1}) {
        EXPECT_GT(drawn.pixelColor(column, row).blue(), 200) << column;
    }
    for (const int column : {static_cast<int>(screen.left()) - 2, static_cast<int>(screen.right()) + 2}) {
        EXPECT_LT(drawn.pixelColor(column, row).blue(), 200) << column;
    }

    // A new stream clears what the old one showed; a feed outliving its view no longer reaches it.
    feed->clear();
    view.hide();
    {
        StreamVideoView gone;
        gone.watch(feed);
    }
    feed->publish(pictures.front());
    // What that picture set off on the preparing threads, and what they posted, runs before the
    // view goes.
    view.waitUntilPrepared();
    test::settleLayouts();
}

// A picture that came while the view was small is prepared again when the view grows: a phone whose
// screen stays the same sends no new picture, and would be shown blown up from a thumbnail.
TEST(StreamVideoView, APictureFromBeforeTheViewGrewIsPreparedAgainAtTheNewSize) {
    test::qtApplication();
    auto pictures = decodedPictures(
        EncodedStream::make({.width = 96, .height = 192, .frames = 1, .source = "color=c=blue"}));
    ASSERT_EQ(pictures.size(), 1u);
    StreamVideoView view;
    view.resize(24, 40);
    view.setVideoSize({96, 192});
    view.show();
    ASSERT_TRUE(test::settleOnScreen(view)) << "the view's window never came on screen";
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    view.watch(feed);
    feed->publish(pictures[0]);
    test::settleUntil([&] { return view.paintedFrames() != 0; });
    const QSize small = view.shownPicture().size();
    ASSERT_FALSE(small.isEmpty());

    view.resize(240, 400);
    auto wanted = [&] { return preparedSize(view); };
    test::settleUntil([&] { return view.shownPicture().size() == wanted(); });
    EXPECT_EQ(view.shownPicture().size(), wanted());
    EXPECT_GT(view.shownPicture().width(), small.width() * 4);

    // Shrinking keeps the larger picture: drawing it smaller loses nothing.
    const QSize large = view.shownPicture().size();
    const std::int64_t paintedLarge = view.paintedFrames();
    view.resize(120, 200);
    // Whatever the smaller size set off is prepared, and the view has painted since.
    view.waitUntilPrepared();
    ASSERT_TRUE(test::settleUntil([&] { return view.paintedFrames() > paintedLarge; }));
    EXPECT_EQ(view.shownPicture().size(), large);
}

TEST(StreamVideoView, ShowsTheLiveAgentsScreen) {
    test::qtApplication();
    const std::string sid = testing::uniqueSid("view");
    testing::AgentProcess agent({sid + ":1920:30:360,780,0"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    int video = testing::connectAbstract("obrisk_" + sid + "_video");
    int control = testing::connectAbstract("obrisk_" + sid + "_control");
    ASSERT_GE(video, 0);
    ASSERT_GE(control, 0);

    StreamVideoView view;
    view.resize(420, 820);
    view.show();
    Metrics metrics{std::nullopt};
    std::promise<void> ended;
    auto feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    view.watch(feed, {.forgetsOnClear = true});
    auto reader = AgentVideoReader::make({
        .video = video,
        .frames = feed,
        .onHello =
            [&view](const AgentWire::Hello& hello) {
                QMetaObject::invokeMethod(
                    &view, [&view, hello] { view.setVideoSize(QSize(int(hello.width), int(hello.height))); },
                    Qt::QueuedConnection);
            },
        .ended = [&ended] { ended.set_value(); },
        .metrics = &metrics,
    });
    reader->start();
    test::settleUntil([&] { return view.paintedFrames() >= 5 && view.videoSize() == QSize(360, 780); });
    EXPECT_GE(view.paintedFrames(), 5);
    EXPECT_EQ(view.videoSize(), QSize(360, 780));
    test::screenshot(view, "android-video-view-live");

    AgentWire::Bytes stop = AgentWire::shutdown();
    ASSERT_EQ(::write(control, stop.data(), stop.size()), static_cast<ssize_t>(stop.size()));
    agent.linesToSessionEnd();
    EXPECT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    reader.reset();
    ::close(video);
    ::close(control);
}

} // namespace
} // namespace obrisk
