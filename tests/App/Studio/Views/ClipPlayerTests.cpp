#include "../RecordingFixture.h"
#include "App/Studio/StoreSize.h"
#include "App/Studio/Views/EditorMedia.h"
#include "App/Studio/Views/MovieClipPlayer.h"
#include "App/Studio/Views/StillFramer.h"
#include "App/Studio/Views/StudioPictures.h"
#include "Platform/Media/MovieWriter.h"
#include "QtTestApp.h"
#include "Runtime/Clock.h"

#include <gtest/gtest.h>

#include <QImage>

namespace obrisk {
namespace clipPlayerTests {

using namespace std::chrono_literals;

// Frame i is one flat grey far from its neighbours', so a frame shown from the wrong place (or
// decoded without its key frame) is told apart.
int levelOf(int frame) {
    return (frame * 37) % 200 + 30;
}

// A 3 s movie at a constant 30 frames a second whose key frames are 2 s apart: a seek to 2.5 s
// decodes from the key frame at 2 s, one to 1.5 s from the first frame.
CaptureProject grayClip(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    MovieWriter movie(folder / "raw.mov", {.width = 64,
                                           .height = 96,
                                           .container = MovieWriter::Container::quickTime,
                                           .codec = MovieWriter::Codec::h264,
                                           .constantFrameRate = 30});
    for (int i = 0; i < 90; ++i) {
        QImage frame(64, 96, QImage::Format_RGB32);
        frame.fill(QColor(levelOf(i), levelOf(i), levelOf(i)));
        movie.append(frame.constBits(), static_cast<std::size_t>(frame.bytesPerLine()),
                     std::chrono::microseconds(i * 1'000'000 / 30));
    }
    movie.finish(3s);
    CaptureProject project;
    project.id = UUID::random();
    project.name = "Gray";
    project.folder = folder;
    project.visibleWidth = 64;
    project.visibleHeight = 96;
    project.end = project.trimEnd = 3;
    return project;
}

int grayOf(const QImage& picture) {
    return qGray(picture.pixel(picture.width() / 2, picture.height() / 2));
}

TEST(ClipPlayer, ExactSeeksShowTheFrameAtTheirTimeAndPlayingMovesOnFromThere) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    CaptureProject project = grayClip(scratch.path() / "capture");

    MovieReader reader(project.folder / "raw.mov");
    struct Case {
        double seconds;
        int frame;
    };
    // Backwards and forwards, after and before the second key frame, before the start and past the end.
    for (Case c : {Case{2.5, 75}, Case{1.5, 45}, Case{0.04, 1}, Case{2.0, 60}, Case{1.99, 59}, Case{-1, 0},
                   Case{9, 89}}) {
        auto frame = reader.seek(c.seconds);
        ASSERT_TRUE(frame) << c.seconds;
        EXPECT_NEAR(frame->time, c.frame / 30.0, 1e-3) << c.seconds;
        EXPECT_NEAR(grayOf(MovieClipPlayer::pictureOf(frame->picture)), levelOf(c.frame), 6) << c.seconds;
    }
    reader.seek(1.5);
    auto following = reader.next();
    ASSERT_TRUE(following);
    EXPECT_NEAR(following->time, 46 / 30.0, 1e-3) << "next() goes on after the shown frame";

    VirtualClock clock;
    MovieClipPlayer player(project.folder / "raw.mov", clock);
    std::vector<int> shown;
    player.setShow([&](const QImage& picture) { shown.push_back(grayOf(picture)); });
    std::vector<double> ticks;
    Subscription watch = player.observeTime([&](double seconds) { ticks.push_back(seconds); });
    player.seekExactly(1.5);
    EXPECT_NEAR(shown.back(), levelOf(45), 6);
    player.play();
    clock.advance(500ms);
    ASSERT_TRUE(test::settleUntil([&] { return !ticks.empty() && ticks.back() >= 2.0; }));
    EXPECT_NEAR(shown.back(), levelOf(60), 6) << "half a second later: the frame at 2 s";
    player.pause();
    const std::size_t ticked = ticks.size();
    clock.advance(1s);
    // The player's own timer ticks on after the clock moved, and tells the time it keeps.
    ASSERT_TRUE(test::settleUntil([&] { return ticks.size() > ticked; }));
    EXPECT_NEAR(player.currentTime(), 2.0, 1e-6) << "a paused player keeps its time";

    // With a composition the surface gets the framed canvas.
    player.setComposition(framedComposition(project));
    CanvasLayout layout = CanvasLayout::make({64, 96}, project.style, project.kind, true);
    QImage framed;
    player.setShow([&](const QImage& picture) { framed = picture; });
    EXPECT_EQ(framed.size(),
              QSize(static_cast<int>(layout.canvas.width), static_cast<int>(layout.canvas.height)));
}

TEST(ClipPlayer, ThumbnailsAreExactFramesAtTheStripHeight) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    CaptureProject project = grayClip(scratch.path() / "capture");
    auto strip = clipThumbnails(project, {0.5, 2.1, 2.9});
    ASSERT_EQ(strip.size(), 3u);
    std::vector<int> frames{15, 63, 87};
    for (std::size_t i = 0; i < strip.size(); ++i) {
        EXPECT_EQ(strip[i].height, editorThumbnailHeight * 2);
        EXPECT_NEAR(grayOf(imageOf(strip[i])), levelOf(frames[i]), 6) << i;
    }
    CaptureProject missing = project;
    missing.folder = scratch.path() / "gone";
    EXPECT_TRUE(clipThumbnails(missing, {0.5}).empty());
}

TEST(StillFramer, StillsDecodeBackOpaqueOrWithAlphaAtTheirCanvasOrStoreSize) {
    test::qtApplication();
    QImage screen(390, 844, QImage::Format_RGB32);
    screen.fill(QColor(40, 120, 220));
    FrameStyle style;
    style.backdrop = FrameStyle::Backdrop::transparent();
    RasterImage framed = StillFramer::frame(rasterOf(screen), style, ControlDeviceKind::simulator);
    CanvasLayout layout = CanvasLayout::make({390, 844}, style, ControlDeviceKind::simulator, false);
    EXPECT_EQ(framed.width, static_cast<int>(layout.canvas.width));

    for (bool opaque : {false, true}) {
        std::string bytes = StillFramer::png(framed, opaque);
        QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                          static_cast<int>(bytes.size()), "PNG");
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.hasAlphaChannel(), !opaque);
        EXPECT_EQ(decoded.pixelColor(1, 1).alpha(), opaque ? 255 : 0) << "the corner is backdrop";
        if (opaque) {
            EXPECT_EQ(decoded.pixelColor(1, 1), QColor(Qt::white)) << "what was transparent is white";
        }
        QPoint centre(static_cast<int>(layout.screen.x + layout.screen.width / 2),
                      static_cast<int>(layout.screen.y + layout.screen.height / 2));
        EXPECT_EQ(decoded.pixelColor(centre).blue(), 220);
    }

    StoreSize size = StoreSize::screenshots(StoreSize::Store::appStore).front();
    style.storeSizeID = size.id();
    RasterImage stored = StillFramer::frame(rasterOf(screen), style, ControlDeviceKind::simulator);
    EXPECT_EQ(stored.width, size.width);
    EXPECT_EQ(stored.height, size.height);
    EXPECT_EQ(imageOf(stored).pixelColor(1, 1), QColor(Qt::white))
        << "a store size draws a transparent backdrop white";
}

} // namespace clipPlayerTests
} // namespace obrisk
