#include "../RecordedClip.h"
#include "../RecordingFixture.h"
#include "App/Studio/StoreSize.h"
#include "App/Studio/Views/FrameLayers.h"
#include "App/Studio/Views/VideoExport.h"
#include "MovieProbe.h"
#include "Platform/Media/MovieReader.h"
#include "Platform/Media/PlanarConversion.h"
#include "Platform/Media/SampleMovieWriter.h"
#include "Platform/Media/VideoEncoder.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The recorded clip with a touch held through its middle.
CaptureProject recordedClip(const std::filesystem::path& folder) {
    CaptureProject project = studio_test::recordedClip(folder);
    project.touches.events = {{0.2, 0, TouchEvent::Phase::down, {0.5, 0.5}},
                              {0.6, 0, TouchEvent::Phase::up, {0.5, 0.5}}};
    return project;
}

// The same clip with 0.6 s of its middle kept.
CaptureProject keptMiddle(const std::filesystem::path& folder) {
    CaptureProject project = recordedClip(folder);
    project.trimStart = 0.2;
    project.trimEnd = 0.8;
    return project;
}

TEST(FrameComposer, FramesAScreenWithItsTouches) {
    test::qtApplication();
    FrameStyle style;
    CanvasLayout layout = CanvasLayout::make({390, 844}, style, ControlDeviceKind::simulator, false);
    QImage screen(390, 844, QImage::Format_RGB32);
    screen.fill(QColor(40, 120, 220));
    FrameLayers layers = FrameLayers::draw(layout, style, ControlDeviceKind::simulator, &screen);
    ASSERT_TRUE(layers.over) << "a tall iPhone screen gets its camera pill";
    FrameComposer composer(layout, layers, QSize(390, 844), std::nullopt);
    QImage bare = composer.compose(screen, {});
    QImage touched = composer.compose(screen, {{{0.5, 0.5}, 1, 1}});
    EXPECT_EQ(bare.size(),
              QSize(static_cast<int>(layout.canvas.width), static_cast<int>(layout.canvas.height)));
    QPoint centre(static_cast<int>(layout.screen.x + layout.screen.width / 2),
                  static_cast<int>(layout.screen.y + layout.screen.height / 2));
    EXPECT_EQ(bare.pixelColor(centre).blue(), 220);
    EXPECT_NE(touched.pixelColor(centre), bare.pixelColor(centre)) << "the finger mark shows";
    EXPECT_EQ(bare.pixelColor(2, 2).alpha(), 255) << "the gradient fills the corner";
    // Kept beside the other screenshots of the build, to be looked at.
    QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    folder.mkpath(QStringLiteral("."));
    touched.save(folder.filePath(QStringLiteral("studio-framed-clip.png")));

    // A picture shorter than the screen's shape sits in its middle, with black bars above and below
    // inside the rounded screen.
    QImage short_(390, 600, QImage::Format_RGB32);
    short_.fill(QColor(40, 120, 220));
    FrameComposer shorter(layout, layers, std::nullopt, std::nullopt);
    QImage barred = shorter.compose(short_, {});
    EXPECT_EQ(barred.pixelColor(centre).blue(), 220);
    const QPoint bar(centre.x(), static_cast<int>(layout.screen.y + layout.screen.height * 0.1));
    EXPECT_EQ(barred.pixelColor(bar), QColor(Qt::black));
    EXPECT_EQ(barred.pixelColor(2, 2), bare.pixelColor(2, 2)) << "the backdrop is the same";

    FrameStyle bareStyle;
    bareStyle.bezel = FrameStyle::Bezel::slim;
    bareStyle.aspect = CanvasAspect::landscape;
    CanvasLayout wide = CanvasLayout::make({844, 390}, bareStyle, ControlDeviceKind::emulator, false);
    EXPECT_FALSE(FrameLayers::draw(wide, bareStyle, ControlDeviceKind::emulator).over)
        << "no camera on a slim bezel";
    EXPECT_FALSE(FrameLayers::hasCamera({0, 0, 844, 390}));
}

// A blurred-screen backdrop spreads the sample as a Gaussian of 0.03 of the canvas's longer side: a
// sample without red on its left half and full red on its right reads, across the backdrop, as the
// normal curve's share at each distance from the middle.
TEST(FrameLayers, ABlurredScreenBackdropSpreadsTheSampleByItsGaussian) {
    test::qtApplication();
    FrameStyle style;
    style.bezel = FrameStyle::Bezel::none;
    style.shadow = false;
    style.backdrop = FrameStyle::Backdrop::blurredScreen();
    CanvasLayout layout = CanvasLayout::make({400, 400}, style, ControlDeviceKind::emulator, false);
    ASSERT_EQ(layout.canvas.width, 440);
    QImage sample(400, 400, QImage::Format_RGB32);
    sample.fill(QColor(0, 122, 255));
    for (int y = 0; y < sample.height(); ++y) {
        for (int x = sample.width() / 2; x < sample.width(); ++x) {
            sample.setPixel(x, y, qRgb(255, 149, 0));
        }
    }
    const FrameLayers layers = FrameLayers::draw(layout, style, ControlDeviceKind::emulator, &sample);
    const QImage& under = layers.under;
    const double sigma = 0.03 * 440;
    struct Case {
        double fromMiddle; // in sigmas
        int level; // 255 x the normal curve's share below it
    };
    for (const Case& c : {Case{-2, 6}, Case{-1, 40}, Case{0, 128}, Case{1, 215}, Case{2, 249}}) {
        const int x = static_cast<int>(std::lround(220 + c.fromMiddle * sigma));
        EXPECT_NEAR(under.pixelColor(x, 5).red(), c.level, 8) << c.fromMiddle << " sigma from the middle";
    }
    QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    folder.mkpath(QStringLiteral("."));
    FrameComposer(layout, layers, std::nullopt, std::nullopt)
        .compose(sample, {})
        .save(folder.filePath(QStringLiteral("studio-blurred-backdrop.png")));
}

// The first row of the bar in an exported frame, down a column of the framed screen a quarter of its
// width in (clear of the camera pill); -1 where no row is bright.
int barRow(const PixelFrame& frame, const CanvasLayout& layout) {
    const int x = static_cast<int>(layout.screen.x + layout.screen.width / 4);
    for (int y = static_cast<int>(layout.screen.y);
         y < static_cast<int>(layout.screen.y + layout.screen.height); ++y) {
        if (frame.pixels[frame.bytesPerRow * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4 +
                         2] > 150) {
            return y;
        }
    }
    return -1;
}

// The export decodes each raw frame into the memory of one it is done with: the picture is the one
// a fresh read gives, in the memory handed in.
TEST(MovieReader, DecodesIntoTheMemoryHandedIn) {
    studio_test::ScratchFolder scratch;
    CaptureProject project = studio_test::recordedClip(scratch.path());
    MovieReader fresh(project.folder / "raw.mov");
    MovieReader reusing(project.folder / "raw.mov");
    std::vector<std::uint8_t> room;
    int frames = 0;
    while (auto expected = fresh.next()) {
        const std::uint8_t* memory = room.data();
        std::optional<MovieReader::Frame> frame = reusing.next(std::move(room));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->time, expected->time);
        EXPECT_TRUE(frame->picture.pixels == expected->picture.pixels) << "frame " << frames;
        if (frames > 0) {
            EXPECT_EQ(frame->picture.pixels.data(), memory) << "frame " << frames;
        }
        room = std::move(frame->picture.pixels);
        ++frames;
    }
    EXPECT_GE(frames, 2);
    EXPECT_FALSE(reusing.next(std::move(room)));
}

TEST(VideoExport, WritesTheFramedClipInOrderAndLeavesNothingOnFailure) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    CaptureProject project = keptMiddle(scratch.path());
    CanvasLayout layout = CanvasLayout::make({390, 844}, project.style, project.kind, true);
    for (auto [name, brand] :
         {std::pair{"clip.mp4", "isom"}, std::pair{"clip.MP4", "qt"}, std::pair{"clip.mov", "qt"}}) {
        std::filesystem::path destination = scratch.path() / name;
        VideoExport::exportClip(project, destination);
        MovieProbe probe = MovieProbe::read(destination);
        EXPECT_EQ(probe.brand, brand) << name;
        EXPECT_EQ(probe.codec, "hevc");
        EXPECT_EQ(probe.width, static_cast<int>(layout.canvas.width));
        EXPECT_EQ(probe.height, static_cast<int>(layout.canvas.height));
        EXPECT_NEAR(probe.duration, 0.6, 0.05) << name;
    }

    // Frames composed side by side still reach the movie in their order: the bar moves down a step
    // with every frame kept.
    MovieReader exported(scratch.path() / "clip.mov");
    std::vector<int> rows;
    while (auto frame = exported.next()) {
        rows.push_back(barRow(frame->picture, layout));
    }
    if (rows.size() >= 2 && rows.back() == rows[rows.size() - 2]) {
        rows.pop_back(); // the last picture, shown again at the end
    }
    EXPECT_GE(rows.size(), 15u);
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<>()), rows.end())
        << ::testing::PrintToString(rows);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), -1), 0) << ::testing::PrintToString(rows);

    CaptureProject missing = project;
    missing.folder = scratch.path() / "gone";
    std::filesystem::path destination = scratch.path() / "clip.mov";
    try {
        VideoExport::exportClip(missing, destination);
        FAIL() << "exported a clip without a movie";
    } catch (const VideoExport::Failure& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("The export failed: ", 0), 0u) << failure.what();
    }
    EXPECT_TRUE(std::filesystem::exists(destination)) << "the earlier export at that name is left alone";
}

// A device that sends its still picture again and again (an emulator's stream, ten times a second)
// records runs of frames alike: the export writes each picture once, lasting until the next, so its
// slowest preset works only on what changed, and the clip keeps its length and its pictures' times.
TEST(VideoExport, APictureSentAgainUnchangedIsWrittenOnce) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    // Five pictures, each a picture of its own (a key frame), each sent five times as it was.
    std::vector<EncodedSample> pictures;
    VideoEncoder encoder({.width = 390, .height = 844, .preferHEVC = false, .keyFrameInterval = 1us},
                         [&](EncodedSample sample) { pictures.push_back(std::move(sample)); });
    for (int i = 0; i < 5; ++i) {
        auto frame = studio_test::barFrame(390, 844, i);
        encoder.encode(frame->pixels.data(), frame->bytesPerRow, std::chrono::milliseconds(200 * i));
    }
    encoder.flush();
    ASSERT_EQ(pictures.size(), 5U);
    CaptureProject project;
    project.id = UUID::random();
    project.name = "Still";
    project.folder = scratch.path();
    project.visibleWidth = 390;
    project.visibleHeight = 844;
    project.end = project.trimEnd = 1;
    {
        SampleMovieWriter writer(project.folder / "raw.mov", *pictures[0].format, {});
        for (int i = 0; i < 25; ++i) {
            writer.write(pictures[static_cast<std::size_t>(i / 5)], std::chrono::milliseconds(40 * i), true);
        }
        writer.finish(1s);
    }
    ASSERT_EQ(MovieProbe::read(project.folder / "raw.mov").frames, 25);
    std::filesystem::path destination = scratch.path() / "clip.mov";
    VideoExport::exportClip(project, destination);
    MovieProbe probe = MovieProbe::read(destination);
    // Each picture at its first time, and the last one once more at the end, where it lasts until.
    std::vector<double> times = probe.times;
    std::sort(times.begin(), times.end()); // packets come in decoding order
    ASSERT_EQ(probe.frames, 6);
    ASSERT_EQ(times.size(), 6U);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i], 0.2 * static_cast<double>(i), 0.01) << i;
    }
    EXPECT_NEAR(probe.duration, 1.0, 0.05);
}

// Each suite of the exports is an entry of its own, so that their encodes run side by side.
TEST(VideoExportSizes, AStoreSizeSetsTheCanvasAndTheCodecAndAScreenshotSizeLeavesTheCanvasFree) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    CaptureProject project = keptMiddle(scratch.path());
    // A store size sets the canvas; the App Store's videos are H.264 at exactly 30 frames a second.
    // One size of each kind: every encode of a full-size canvas takes seconds under the sanitizer.
    std::set<bool> kindsDone;
    for (const StoreSize& size : StoreSize::all()) {
        if (size.media != StoreSize::Media::video ||
            (size.store == StoreSize::Store::googlePlay && size.width > 1080) ||
            !kindsDone.insert(size.requiresH264At30()).second) {
            continue;
        }
        CaptureProject sized = project;
        sized.style.storeSizeID = size.id();
        std::filesystem::path destination = scratch.path() / (size.id() + ".mp4");
        VideoExport::exportClip(sized, destination);
        MovieProbe probe = MovieProbe::read(destination);
        EXPECT_EQ(probe.width, size.width) << size.id();
        EXPECT_EQ(probe.height, size.height) << size.id();
        EXPECT_NEAR(probe.duration, 0.6, 0.05) << size.id();
        if (size.requiresH264At30()) {
            EXPECT_EQ(probe.codec, "h264") << size.id();
            EXPECT_EQ(probe.frameRate, "30/1") << size.id();
            EXPECT_EQ(probe.frames, 18) << size.id();
        } else {
            EXPECT_EQ(probe.codec, "hevc") << size.id();
        }
    }

    // A screenshot's size frames stills only: a clip styled with one gets the canvas it has without it.
    auto screenshot =
        std::find_if(StoreSize::all().begin(), StoreSize::all().end(),
                     [](const StoreSize& size) { return size.media == StoreSize::Media::screenshot; });
    ASSERT_NE(screenshot, StoreSize::all().end());
    CaptureProject still = project;
    still.style.storeSizeID = screenshot->id();
    VideoExport::exportClip(still, scratch.path() / "screenshot-size.mov");
    MovieProbe stillProbe = MovieProbe::read(scratch.path() / "screenshot-size.mov");
    CanvasLayout free = CanvasLayout::make({390, 844}, project.style, project.kind, true);
    EXPECT_EQ(stillProbe.width, static_cast<int>(free.canvas.width)) << screenshot->id();
    EXPECT_EQ(stillProbe.height, static_cast<int>(free.canvas.height)) << screenshot->id();
    EXPECT_EQ(stillProbe.codec, "hevc");
}

// The encoder writes the settings it ran with into the stream: a finished video is made with the best
// preset, never the live recorder's fastest one without look-ahead.
std::string encoderSettings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = bytes.find("options: ");
    return at == std::string::npos ? std::string() : bytes.substr(at, bytes.find('\0', at) - at);
}

// How many frames the HEVC encoder worked on at once, from its settings; 0 when they don't say.
int frameThreads(const std::string& settings) {
    const std::string key = "frame-threads=";
    std::size_t at = settings.find(key);
    return at == std::string::npos ? 0 : std::atoi(settings.c_str() + at + key.size());
}

TEST(VideoExportEncoder, EncodesWithTheBestPresetAndSaysWhatItCannotMake) {
    test::qtApplication();
    studio_test::ScratchFolder scratch;
    CaptureProject project = keptMiddle(scratch.path());
    const StoreSize* appStore = nullptr;
    for (const StoreSize& size : StoreSize::all()) {
        if (size.requiresH264At30() && (!appStore || size.width < appStore->width)) {
            appStore = &size;
        }
    }
    ASSERT_NE(appStore, nullptr);
    CaptureProject storeVideo = project;
    storeVideo.style.storeSizeID = appStore->id();

    for (const CaptureProject* clip : {&project, &storeVideo}) {
        std::filesystem::path destination = scratch.path() / "best.mov";
        VideoExport::exportClip(*clip, destination);
        std::string settings = encoderSettings(destination);
        ASSERT_FALSE(settings.empty()) << clip->style.storeSizeID.value_or("no store size");
        EXPECT_EQ(settings.find("bframes=0"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("rc-lookahead=0"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("rc_lookahead=0"), std::string::npos) << settings;
        if (clip == &project) {
            // HEVC keeps its pool busy with several frames at once wherever there are the cores for
            // it, as the encoder chooses on its own (one frame at a time below four cores).
            EXPECT_GE(frameThreads(settings), media::usableCores() >= 4 ? 2 : 1) << settings;
        }
    }

    using Choice = std::optional<MovieWriter::Codec>;
    struct Case {
        const char* name;
        const CaptureProject& clip;
        Choice encoder;
        const char* message;
        bool earlierFileStays;
    };
    for (const Case& c : {
             Case{"no HEVC encoder", project, std::nullopt,
                  "The export failed: This computer has no such encoder.", true},
             Case{"no H.264 encoder", storeVideo, std::nullopt,
                  "The export failed: This computer has no such encoder.", true},
             Case{"a store video in HEVC", storeVideo, MovieWriter::Codec::hevc,
                  "The export failed: The result wasn't H.264, which the App Store requires.", false},
         }) {
        std::filesystem::path destination = scratch.path() / "earlier.mp4";
        { std::ofstream(destination) << "an earlier export"; }
        try {
            VideoExport::videoexport_detail::exportClip(c.clip, destination,
                                                        [&](MovieWriter::Codec) { return c.encoder; });
            ADD_FAILURE() << c.name << ": exported";
        } catch (const VideoExport::Failure& failure) {
            EXPECT_STREQ(failure.what(), c.message) << c.name;
        }
        EXPECT_EQ(std::filesystem::exists(destination), c.earlierFileStays) << c.name;
    }
}

} // namespace
} // namespace obrisk
