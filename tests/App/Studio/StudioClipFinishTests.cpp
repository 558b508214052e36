// A stopped clip in the capture thumbnail: its poster and edit action while it is exported, then
// the finished file with its frame rate, or the raw movie as "Unframed" when the export fails.

#include "App/Studio/CaptureThumbnail.h"
#include "App/Studio/StudioModel.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <future>
#include <stdexcept>

namespace obrisk {
namespace {

struct ClipFinish : ::testing::Test {
    LoopMainExecutor main;
    PrivateFolder home{"studio-finish"};
    StudioModel studio{home.path() / "Captures"};
    CaptureThumbnail& thumbnail = CaptureThumbnail::shared(main.executor());
    std::vector<std::string> edited;

    ClipFinish() {
        studio.setExecutor(main.executor());
        studio.setExportFolder(home.path() / "Movies");
        studio.setClipServices({.poster = [](const CaptureProject&) -> std::optional<RasterImage> {
                                    return RasterImage::filled(40, 80);
                                },
                                .edit = [this](const CaptureProject& clip) { edited.push_back(clip.name); }});
    }

    // The shared thumbnail outlives this loop: its timers end here, the order-out of a click with them.
    ~ClipFinish() override {
        thumbnail.setHovering(true);
        main.runUntil([] { return false; }, CaptureThumbnail::orderOutDelay + std::chrono::milliseconds(200));
    }

    CaptureProject clip(std::int64_t written, double duration) {
        CaptureProject project;
        project.id = UUID::random();
        project.name = "iPhone 16";
        project.folder = home.path() / "Captures" / "clip";
        std::filesystem::create_directories(project.folder);
        project.counts.written = written;
        project.counts.duration = duration;
        return project;
    }

    std::future<void> finishing(CaptureProject project) {
        return boost::asio::co_spawn(main.executor(), studio.finish(std::move(project)),
                                     boost::asio::use_future);
    }
    void wait(std::future<void>& done) {
        ASSERT_TRUE(main.runUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        done.get();
    }
};

TEST_F(ClipFinish, TheThumbnailPreparesTheClipThenShowsItsFileAndFrameRate) {
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    studio.setExporter([released](const CaptureProject&, const std::filesystem::path& file) {
        released.wait();
        std::ofstream(file) << "movie";
    });
    CaptureProject project = clip(31, 1.0);
    project.name = " .Login\\Flow ";
    std::future<void> done = finishing(project);
    ASSERT_TRUE(main.runUntil([&] { return thumbnail.detail.get() == "Preparing"; }));
    ASSERT_NE(thumbnail.image.get(), nullptr) << "the poster shows while the clip is exported";
    EXPECT_EQ(thumbnail.image.get()->width, 40);
    EXPECT_FALSE(thumbnail.file.get());
    EXPECT_TRUE(thumbnail.isShown.get());
    thumbnail.click();
    EXPECT_EQ(edited, std::vector<std::string>{" .Login\\Flow "}) << "the thumbnail's edit opens the clip";

    letGo.set_value();
    wait(done);
    EXPECT_EQ(thumbnail.detail.get(), "30 fps");
    ASSERT_TRUE(studio.lastExport.get());
    EXPECT_EQ(thumbnail.file.get(), studio.lastExport.get());
    EXPECT_EQ(studio.lastExport.get()->parent_path(), home.path() / "Movies");
    EXPECT_EQ(studio.lastExport.get()->extension(), ".mov");
    EXPECT_EQ(studio.lastExport.get()->filename().string().rfind("Login-Flow 20", 0), 0u)
        << "named by the clip's safe name: " << *studio.lastExport.get();
}

TEST_F(ClipFinish, AFailedExportShowsTheRawMovieUnframedAndSaysWhy) {
    studio.setExporter([](const CaptureProject&, const std::filesystem::path&) {
        throw std::runtime_error("The encoder gave up.");
    });
    const CaptureProject project = clip(31, 1.0);
    std::future<void> done = finishing(project);
    wait(done);
    EXPECT_EQ(thumbnail.detail.get(), "Unframed");
    EXPECT_EQ(thumbnail.file.get(), project.folder / "raw.mov");
    EXPECT_EQ(studio.message.get(), "The encoder gave up.");
    EXPECT_FALSE(studio.lastExport.get());
}

// A stop with nothing recorded says so, and a second such stop leaves the same line standing.
TEST_F(ClipFinish, AStopWithoutARecordingSaysSoOnceAndEndsStopping) {
    int told = 0;
    Subscription watch = studio.message.observe([&](const auto&) { ++told; });
    for (int press = 0; press < 2; ++press) {
        studio.stopRecording();
        EXPECT_TRUE(studio.isStopping.get());
        studio.stopRecording(); // ignored while the first runs
        ASSERT_TRUE(main.runUntil([&] { return !studio.isStopping.get(); }));
        EXPECT_EQ(studio.message.get(), "No frames arrived during the recording.");
    }
    EXPECT_EQ(told, 1) << "the same text is not set again";
    EXPECT_FALSE(studio.lastProject.get());
}

// A run's windows come with a main loop of their own: the shared thumbnail, made once for the
// process, runs its timers on the loop its latest caller names, never on one that may have gone.
TEST_F(ClipFinish, TheSharedThumbnailRunsItsTimersOnTheLoopItsLatestCallerNames) {
    struct Panel final : CaptureThumbnail::Panel {
        int orderedOut = 0;
        void present(double, double) override { }
        void orderOut() override { ++orderedOut; }
        void reveal(const std::filesystem::path&) override { }
    } panel;
    LoopMainExecutor later;
    CaptureThumbnail& shown = CaptureThumbnail::shared(later.executor());
    shown.setPanel(&panel);
    shown.show(RasterImage::filled(40, 80), home.path() / "still.png", "1320 x 2868", nullptr);
    shown.dismiss();
    EXPECT_TRUE(later.runUntil([&] { return panel.orderedOut == 1; })) << "ordered out on the latest loop";
    shown.setPanel(nullptr);
    CaptureThumbnail::shared(main.executor()); // the fixture's loop ends what is left
}

TEST(ClipFrameRate, WholeFramesPerSecondOnlyWhenTheyCanBeTold) {
    struct Case {
        std::int64_t written;
        double duration;
        std::int64_t rate;
    };
    for (const Case& c : {Case{31, 1.0, 30}, Case{2, 0.4, 3}, Case{61, 2.0, 30}, Case{1, 1.0, 0},
                          Case{30, 0.0, 0}, Case{2, 4.0, 0}}) {
        RawWriter::Counts counts;
        counts.written = c.written;
        counts.duration = c.duration;
        EXPECT_EQ(StudioModel::frameRate(counts), c.rate) << c.written << " in " << c.duration;
    }
}

} // namespace
} // namespace obrisk
