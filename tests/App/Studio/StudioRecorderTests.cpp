#include "App/Studio/StreamSample.h"
#include "App/Studio/StudioRecorder.h"
#include "App/Studio/TouchRecorder.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Devices/Stream/SurfacePackets.h"
#include "MovieProbe.h"
#include "Platform/Media/SampleMovieWriter.h"
#include "RecordingFixture.h"
#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <sstream>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using studio_test::MemorySurface;

template <class T>
T run(boost::asio::awaitable<T> operation) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    io.run();
    return result.get();
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LocatedScreen screenOf(PictureSize size) {
    LocatedScreen screen;
    screen.videoSize = [size] { return size; };
    return screen;
}

// A controller that records by writing a short movie of its own.
class RecordingController final : public DeviceController {
public:
    ControlDeviceKind kind() const override { return ControlDeviceKind::emulator; }
    boost::asio::awaitable<void> startRecording(std::filesystem::path movie) override {
        if (refuse) {
            throw ControlError::failed("The device is busy.");
        }
        file = movie;
        co_return;
    }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override {
        auto samples = studio_test::encodedSamples(3);
        SampleMovieWriter writer(file, *samples[0].format, {});
        for (std::size_t i = 0; i < samples.size(); ++i) {
            writer.write(samples[i], std::chrono::milliseconds(40 * i), i == 0);
        }
        writer.finish(120ms);
        co_return file;
    }
    bool refuse = false;
    std::filesystem::path file;
};

TEST(CaptureProject, SafeNamesFolderNamesAndTheRecordOnDisk) {
    struct Case {
        std::string name;
        std::string safe;
    };
    std::vector<Case> cases = {{"", "Capture"},
                               {"  ... ", "Capture"},
                               {".hidden", "hidden"},
                               {" a/b:c\\d ", "a-b-c-d"},
                               {"/", "-"},
                               {"\u00A0\u3000Login\u2028\u0085", "Login"},
                               {std::string(100, 'x'), std::string(80, 'x')},
                               {std::string(79, 'y') + " z", std::string(79, 'y') + " "}};
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureProject::safeName(c.name), c.safe) << c.name;
    }

    studio_test::ScratchFolder root;
    auto at = std::chrono::sys_days{std::chrono::March / 4 / 2026} + 5h + 6min + 7s;
    auto folder = CaptureProject::newFolder("My App: Login/Flow", root.path(), at);
    EXPECT_EQ(folder.filename(), "My App- Login-Flow 2026-03-04T05.06.07Z");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(CaptureProject::newFolder("My App: Login/Flow", root.path(), at),
              folder); // same second, same folder

    CaptureProject project;
    project.id = UUID::random();
    project.name = "My App";
    project.folder = folder;
    project.metrics = studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 1170, 2532);
    project.visibleWidth = 1170;
    project.visibleHeight = 2532;
    project.end = project.trimEnd = 2.5;
    project.touches.events.push_back({0.1, 0, TouchEvent::Phase::down, {0.5, 0.5}});
    project.counts = {10, 9, 1, 2.4};
    project.save();
    std::string text = readFile(folder / "project.json");
    JSONValue json = JSONValue::parse(text);
    EXPECT_EQ(CaptureProject::fromJSON(json), project);
    EXPECT_FALSE(json["reframe"]);
    EXPECT_FALSE((*json["style"])["storeSizeID"]);
    EXPECT_NE(text.find("\"folder\" : \"file://"), std::string::npos) << text;
    EXPECT_NE(text.find("My%20App-%20Login-Flow"), std::string::npos);
    EXPECT_LT(text.find("\"counts\""), text.find("\"end\"")); // sorted keys

    project.reframe = UnitRect{0.1, 0.2, 0.5, 0.5};
    project.end = std::numeric_limits<double>::quiet_NaN();
    EXPECT_ANY_THROW(project.save());
    EXPECT_EQ(readFile(folder / "project.json"), text); // the old record stays
}

TEST(FrameStyle, BackdropsCodeAsOneCaseKey) {
    FrameStyle style;
    EXPECT_EQ(style.toJSON().encoded(),
              R"({"aspect":"Fit","backdrop":{"gradient":{"_0":"#1F2A44","_1":"#0B0F1A"}},"bezel":"Full",)"
              R"("padding":0.05,"shadow":true,"showTouches":true})");
    for (auto backdrop : {FrameStyle::Backdrop::transparent(), FrameStyle::Backdrop::solid("#FFFFFF"),
                          FrameStyle::Backdrop::blurredScreen()}) {
        style.backdrop = backdrop;
        style.storeSizeID = "Google Play video Phone 1080x1920";
        EXPECT_EQ(FrameStyle::fromJSON(style.toJSON()), style);
    }
    for (const char* bad : {R"({})", R"({"solid":{"_0":"#000000"},"gradient":{"_0":"#0","_1":"#1"}})"}) {
        try {
            FrameStyle::Backdrop::fromJSON(JSONValue::parse(bad));
            FAIL() << bad;
        } catch (const JSONDecodeError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(TouchRecorder, PressesOnTheScreenBecomeOneFingersTrack) {
    double now = 100;
    LocatedScreen screen;
    TouchRecorder touches([&] { return now; }, [&] { return std::optional<LocatedScreen>(screen); });
    touches.start();
    using Phase = PointerEvent::Phase;
    touches.handle({Phase::down, std::nullopt, {1, 0.5}}); // just outside: nothing, nor what follows
    touches.handle({Phase::dragged, std::nullopt, {1, 0.4}});
    touches.handle({Phase::up, std::nullopt, {1, 0.4}});
    now = 100.5;
    touches.handle({Phase::down, UnitPoint{0.2, 0.3}, {0.2, 0.3}});
    now = 100.6;
    touches.handle({Phase::dragged, std::nullopt, {1, 0}}); // left the screen: clamped
    TouchTrack track = touches.stop(); // still pressed
    ASSERT_EQ(track.events.size(), 3u);
    EXPECT_EQ(track.events[0], (TouchEvent{0.5, 0, TouchEvent::Phase::down, {0.2, 0.3}}));
    EXPECT_EQ(track.events[1].point, (UnitPoint{1, 0}));
    EXPECT_EQ(track.events[2].phase, TouchEvent::Phase::up);
    EXPECT_NEAR(track.events[2].time, track.events[1].time + 0.001, 1e-9);
    EXPECT_EQ(track.events[2].point, (UnitPoint{1, 0}));
}

TEST(StudioRecorder, RecordsAStillSimulatorScreenIntoAClip) {
    studio_test::ScratchFolder root;
    // Frames are stamped on the recorder's clock: the test moves it between them.
    VirtualClock clock;
    StudioRecorder recorder(clock);
    auto surface = std::make_shared<MemorySurface>(64, 96, SimSurface::bgra, 1);
    auto frames = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    // A simulator's backend offers its surface's frames on its packet feed.
    auto packets = std::make_shared<PacketFeed>();
    SurfacePackets offering(frames, packets, clock);
    frames->publish(SurfaceFrame{surface, surface->seed()});
    StudioRecorder::Request request{.name = "Testbed Phone", .kind = ControlDeviceKind::simulator};
    request.screen = screenOf({0, 0}); // no size known yet: the movie's own size counts
    request.frames = frames;
    request.packets = packets;
    run(recorder.start(request, root.path()));
    EXPECT_TRUE(recorder.isRecording.get());
    EXPECT_TRUE(recorder.startedAt.get());
    run(recorder.start(request, root.path())); // already recording: nothing new
    EXPECT_EQ(root.entries(), 1u);

    clock.advance(30ms);
    surface->bump();
    frames->publish(SurfaceFrame{surface, surface->seed()});
    // The screen then stays as it is for two seconds, which are part of the clip up to the Stop.
    clock.advance(2s);
    CaptureProject project = run(recorder.stop());
    EXPECT_FALSE(recorder.isRecording.get());
    EXPECT_EQ(project.visibleWidth, 64);
    EXPECT_EQ(project.visibleHeight, 96);
    EXPECT_EQ(project.counts.written, 2);
    EXPECT_NEAR(project.counts.duration, 0.030, 1e-3);
    EXPECT_EQ(project.start, 0);
    EXPECT_EQ(project.trimStart, project.start);
    EXPECT_EQ(project.trimEnd, project.end);
    EXPECT_NEAR(project.end, 2.030, 2e-3) << "the clip ends at the Stop, not at the last change";
    EXPECT_EQ(project.style, FrameStyle{});
    EXPECT_EQ(project.metrics, studio::ScreenMetrics::guess(ControlDeviceKind::simulator, 64, 96));
    MovieProbe probe = MovieProbe::read(project.folder / "raw.mov");
    EXPECT_EQ(probe.codec, "hevc");
    EXPECT_EQ(probe.brand, "qt");
    EXPECT_NEAR(probe.duration, project.end, 2e-3);
    EXPECT_EQ(CaptureProject::fromJSON(JSONValue::parse(readFile(project.folder / "project.json"))), project);

    try {
        run(recorder.stop());
        FAIL() << "stopped twice";
    } catch (const RawWriter::Failure& failure) {
        EXPECT_STREQ(failure.what(), "No frames arrived during the recording.");
    }
}

// A decoded picture of bars, as a streamed phone's backend publishes them.
struct BarPicture final : DecodedFrame {
    RasterImage pixels = RasterImage::filled(1, 1);
    BarPicture(int width, int height, int step) {
        std::shared_ptr<PixelFrame> bars = studio_test::barFrame(width, height, step);
        pixels = RasterImage::filled(width, height);
        pixels.bytesPerRow = bars->bytesPerRow;
        pixels.pixels = bars->pixels;
    }
    int width() const override { return pixels.width; }
    int height() const override { return pixels.height; }
    RasterImage image() const override { return pixels; }
};

// A streamed phone's backend hands its packet feed the samples: a recording that starts mid-stream
// begins at the key frame the feed kept, and its live part starts where the first live sample lies.
TEST(StudioRecorder, RecordsAStreamedBackendFromTheKeptKeyFrameOn) {
    studio_test::ScratchFolder root;
    StudioRecorder recorder;
    auto packets = std::make_shared<PacketFeed>();
    std::vector<EncodedSample> samples = studio_test::encodedSamples(12, 5s);
    ASSERT_EQ(samples.size(), 12u);
    auto publish = [&](const EncodedSample& sample) {
        packets->publish(sample, StreamSample::isKeyFrame(sample));
    };
    for (std::size_t i = 0; i < 6; ++i) {
        publish(samples[i]);
    }
    StudioRecorder::Request request{.name = "Pixel", .kind = ControlDeviceKind::androidPhone};
    request.screen = screenOf({64, 96});
    request.packets = packets;
    run(recorder.start(request, root.path()));
    EXPECT_TRUE(packets->wanted());
    for (std::size_t i = 6; i < samples.size(); ++i) {
        publish(samples[i]);
    }
    CaptureProject project = run(recorder.stop());
    EXPECT_FALSE(packets->wanted());
    publish(samples[0]); // after the stop: nothing reaches the finished clip
    EXPECT_EQ(project.counts.written, 12);
    EXPECT_NEAR(project.start, 0.24, 0.001);
    EXPECT_EQ(project.trimStart, project.start);
    MovieProbe probe = MovieProbe::read(project.folder / "raw.mov");
    // Written as the samples came, at their own times from the kept key frame on.
    EXPECT_EQ(probe.frames, 12);
    ASSERT_EQ(probe.times.size(), 12u);
    EXPECT_NEAR(probe.times[6] - probe.times[0], 0.24, 0.002);
    EXPECT_NEAR(probe.duration, project.end, 0.01);
    // The samples keep the device's clock, not the host's: the clip ends where the last one stayed
    // until the Stop, moments after it.
    EXPECT_GE(project.end, probe.times[11] - probe.times[0]);
    EXPECT_LT(project.end, probe.times[11] - probe.times[0] + 5.0);
}

// A backend of decoded pictures whose phone sends nothing while its screen stays still: the clip
// starts from the picture its frame feed holds, and pictures offered later are encoded after it.
TEST(StudioRecorder, RecordsAStillStreamedBackendFromItsCurrentPicture) {
    studio_test::ScratchFolder root;
    VirtualClock clock;
    StudioRecorder recorder(clock);
    auto frames = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    auto packets = std::make_shared<PacketFeed>();
    auto picture = [](int step) { return std::make_shared<const BarPicture>(64, 96, step); };
    frames->publish(picture(0));
    StudioRecorder::Request request{.name = "Pixel", .kind = ControlDeviceKind::androidPhone};
    request.screen = screenOf({64, 96});
    request.frames = frames;
    request.packets = packets;
    run(recorder.start(request, root.path()));
    clock.advance(40ms);
    packets->offer(*picture(3), clock);
    CaptureProject project = run(recorder.stop());
    EXPECT_EQ(project.counts.written, 2);
    EXPECT_EQ(project.start, 0);
    EXPECT_EQ(MovieProbe::read(project.folder / "raw.mov").codec, "hevc");
    EXPECT_EQ(packets->kept(), 0u); // pictures are never kept
}

TEST(StudioRecorder, RecordsThroughTheControllerOrRefusesWithoutLeavingFolders) {
    studio_test::ScratchFolder root;
    StudioRecorder recorder;
    auto controller = std::make_shared<RecordingController>();
    StudioRecorder::Request request{.name = "Pixel", .kind = ControlDeviceKind::emulator};
    request.controller = controller;
    // Decoded pictures are not tapped: the device's own recording is the clip.
    request.screen = screenOf({64, 96});
    request.frames = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    run(recorder.start(request, root.path()));
    CaptureProject project = run(recorder.stop());
    EXPECT_TRUE(project.touches.events.empty());
    EXPECT_EQ(project.counts, RawWriter::Counts{});
    EXPECT_EQ(project.visibleWidth, 64);
    EXPECT_EQ(project.kind, ControlDeviceKind::emulator);
    std::filesystem::remove_all(project.folder);

    controller->refuse = true;
    try {
        run(recorder.start(request, root.path()));
        FAIL() << "started on a busy device";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The device is busy.");
    }
    request.controller = nullptr;
    try {
        run(recorder.start(request, root.path()));
        FAIL() << "started without any video";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unsupported);
        EXPECT_EQ(error.reason(), "This device has no video Studio can record.");
    }
    EXPECT_FALSE(recorder.isRecording.get());
    EXPECT_EQ(root.entries(), 0u);
}

} // namespace
} // namespace obrisk
