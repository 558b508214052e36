/*
 * Drives the clip editor through a fake player, fake media services and a virtual clock, so
 * playback, saving, rebuilding and exporting can be checked to within 10 ms. The fixture hands the
 * model its services as callbacks and records what comes back: compositions and seeks in the
 * player, exported projects, and thumbnail notices. Saving is checked through the project file on
 * disk. The last two tests cover the trim bar's arithmetic and the editor's texts. Background work
 * moves only when pass or poll is called.
 */
#include "App/Studio/EditorModel.h"
#include "App/Studio/TrimBarGeometry.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace obrisk {
namespace editorModelTests {

using namespace std::chrono_literals;
using studio_test::ScratchFolder;

// Carries nothing but its build number, so the player can record which build it was given.
struct Built final : ClipComposition {
    explicit Built(int number) : id(number) { }
    int id;
};

class FakePlayer final : public ClipPlayer {
public:
    // The fake has no timeline of its own: play and pause only set the rate, and a test moves time
    // by calling tick.
    double currentRate = 0;
    std::vector<double> seeks;
    std::vector<int> compositions;
    std::function<void(double)> tick;

    double rate() const override { return currentRate; }
    void play() override { currentRate = 1; }
    void pause() override { currentRate = 0; }
    void seekExactly(double seconds) override { seeks.push_back(seconds); }
    void setComposition(std::shared_ptr<const ClipComposition> composition) override {
        // The cast holds because the only compositions made here are Built objects or null, and
        // null is recorded as 0.
        compositions.push_back(composition ? static_cast<const Built&>(*composition).id : 0);
    }
    // Keeps a single observer. The subscription clears it through a plain pointer to the player,
    // so it has to end while the player is still alive.
    Subscription observeTime(std::function<void(double)> observer) override {
        tick = std::move(observer);
        return Subscription([this] { tick = nullptr; });
    }
};

// A clip of 10 s recorded from 0.5 s, kept from 1 s to 3 s, in a capture folder of its own; the
// media work takes 100 ms of virtual time each.
class EditorFixture : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    ScratchFolder scratch;
    // The fixture shares ownership, so a test can still look at the player after the model is
    // gone.
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    int builds = 0;
    bool failBuilds = false;
    std::vector<std::pair<CaptureProject, std::filesystem::path>> exports;
    bool failExport = false;
    bool failPoster = false;
    std::vector<std::string> shown;

    // The folder is made here because the model's project file goes into it. The colon in the name
    // is there for the export test, where it may not appear in the file name.
    CaptureProject clip() {
        CaptureProject project;
        project.name = "Pixel 9: login";
        project.folder = scratch.path() / "capture";
        std::filesystem::create_directories(project.folder);
        project.start = 0.5;
        project.end = 10;
        project.trimStart = 1;
        project.trimEnd = 3;
        return project;
    }

    boost::asio::awaitable<std::shared_ptr<const ClipComposition>> build(CaptureProject) {
        // The number is taken before the wait, so overlapping builds are numbered in the order
        // they started, whichever of them lands. failBuilds is read after the wait and so also
        // strikes a build already under way.
        int number = ++builds;
        co_await clock.sleep(100ms);
        if (failBuilds) {
            throw std::runtime_error("This recording has no video track.");
        }
        co_return std::make_shared<Built>(number);
    }
    boost::asio::awaitable<std::vector<RasterImage>> frames(CaptureProject, std::vector<double> times) {
        co_await clock.sleep(100ms);
        // One picture fewer than the times asked for, so nothing here may count on a picture for
        // each time. The list of times must not be empty.
        co_return std::vector<RasterImage>(times.size() - 1, RasterImage::filled(9, 16));
    }
    // An export is recorded only when it succeeds. Nothing is written to the file, so what the
    // export test finds in the Movies folder was put there by the model.
    boost::asio::awaitable<void> write(CaptureProject project, std::filesystem::path file) {
        co_await clock.sleep(100ms);
        if (failExport) {
            throw std::runtime_error("The export failed: This Mac has no such encoder.");
        }
        exports.emplace_back(std::move(project), std::move(file));
    }
    boost::asio::awaitable<RasterImage> poster(CaptureProject) {
        co_await clock.sleep(100ms);
        if (failPoster) {
            throw std::runtime_error("no frame");
        }
        co_return RasterImage::filled(90, 160);
    }

    // The services hold the fixture by pointer and pass their arguments on by value, so a running
    // coroutine owns its project and doesn't depend on the caller's copy. The Movies folder is
    // only named here, not created.
    std::shared_ptr<EditorModel> open(CaptureProject project) {
        EditorServices services;
        services.composition = [this](CaptureProject p) { return build(std::move(p)); };
        services.thumbnails = [this](CaptureProject p, std::vector<double> t) {
            return frames(std::move(p), std::move(t));
        };
        services.exportClip = [this](CaptureProject p, std::filesystem::path f) {
            return write(std::move(p), std::move(f));
        };
        services.poster = [this](CaptureProject p) { return poster(std::move(p)); };
        services.exportFolder = [this] { return scratch.path() / "Movies"; };
        services.showThumbnail = [this](std::optional<RasterImage> picture, std::filesystem::path file,
                                        std::string detail) {
            shown.push_back(file.filename().string() + " " + detail +
                            (picture ? " with picture" : " without picture"));
        };
        return EditorModel::open(std::move(project), player, std::move(services), main.executor(), clock);
    }

    // Lets virtual time pass in small steps, running the main work each step brings.
    void pass(std::chrono::milliseconds time) {
        main.poll();
        for (auto step = 0ms; step < time; step += 10ms) {
            clock.advance(10ms);
            main.poll();
        }
    }

    // An empty result means no project file exists yet, which the tests use to tell whether a save
    // has happened.
    std::optional<CaptureProject> saved() const {
        std::ifstream in(scratch.path() / "capture" / "project.json");
        if (!in) {
            return std::nullopt;
        }
        std::stringstream text;
        text << in.rdbuf();
        return CaptureProject::fromJSON(JSONValue::parse(text.str()));
    }
};

TEST_F(EditorFixture, OpeningTakesTheStoredReframeIntoZoomAndFocusAndWritesItBack) {
    struct Case {
        std::optional<UnitRect> stored;
        double zoom;
        std::optional<UnitRect> reframe;
        bool writtenBack;
    };
    // The first case takes zoom 2 from the width, 1 / 0.5, and keeps the centre: y is 0.25 + 0.125
    // = 0.375, less half the new height of 0.5 gives 0.125. The full canvas becomes no reframe at
    // all. A width of 0 gives no usable zoom, so that value is left as stored and nothing is
    // written.
    for (const Case& c : {Case{UnitRect{0.125, 0.25, 0.5, 0.25}, 2, UnitRect{0.125, 0.125, 0.5, 0.5}, true},
                          Case{UnitRect{0, 0, 1, 1}, 1, std::nullopt, true},
                          Case{UnitRect{0.2, 0.2, 0, 0.5}, 1, UnitRect{0.2, 0.2, 0, 0.5}, false},
                          Case{std::nullopt, 1, std::nullopt, false}}) {
        // The cases share one folder, so a file left by the case before would pass for a save by
        // this one.
        std::filesystem::remove(scratch.path() / "capture" / "project.json");
        CaptureProject project = clip();
        project.reframe = c.stored;
        auto model = open(project);
        EXPECT_EQ(model->zoom.get(), c.zoom);
        EXPECT_EQ(model->project.get().reframe, c.reframe);
        // Saving waits 0.4 s after the change: there is nothing at 390 ms and a file at 410 ms.
        pass(390ms);
        EXPECT_FALSE(saved());
        pass(20ms);
        EXPECT_EQ(saved().has_value(), c.writtenBack);
        if (c.writtenBack) {
            EXPECT_EQ(saved()->reframe, c.reframe);
        }
        pass(200ms);
        EXPECT_FALSE(model->thumbnails.get()->empty());
    }
}

TEST_F(EditorFixture, ZoomAndFocusKeepTheReframeInsideTheCanvas) {
    auto model = open(clip());
    struct Case {
        double zoom, focusX, focusY;
        std::optional<UnitRect> reframe;
    };
    // The side is 1 / zoom and the origin is the focus less half of it, held inside the canvas.
    // Zoom 4 with focus 0.3 gives 0.3 − 0.125 = 0.175; zoom 2 with focus 0 would give −0.25 and is
    // held at 0. A zoom of 1.001 still counts as none.
    for (const Case& c :
         {Case{1.001, 0.5, 0.5, std::nullopt}, Case{2, 0, 0.5, UnitRect{0, 0.25, 0.5, 0.5}},
          Case{2, 1, 1, UnitRect{0.5, 0.5, 0.5, 0.5}}, Case{4, 0.3, 0.6, UnitRect{0.175, 0.475, 0.25, 0.25}},
          Case{1, 0.3, 0.6, std::nullopt}}) {
        model->setZoom(c.zoom);
        model->setFocusX(c.focusX);
        model->setFocusY(c.focusY);
        ASSERT_EQ(model->project.get().reframe.has_value(), c.reframe.has_value()) << c.zoom;
        if (c.reframe) {
            EXPECT_NEAR(model->project.get().reframe->x, c.reframe->x, 1e-12);
            EXPECT_NEAR(model->project.get().reframe->y, c.reframe->y, 1e-12);
            EXPECT_EQ(model->project.get().reframe->width, c.reframe->width);
            EXPECT_EQ(model->project.get().reframe->height, c.reframe->height);
        }
    }
    // Just above the limit, so a reframe appears again, with exactly 1 / zoom as its width.
    model->setZoom(1.0011);
    EXPECT_EQ(model->project.get().reframe->width, 1 / 1.0011);
}

TEST_F(EditorFixture, PlaybackLoopsAtTheTrimEndAndPlayRestartsAtTheEnd) {
    auto model = open(clip());
    // The model starts observing the player while it opens, before any main work has run.
    ASSERT_TRUE(player->tick);
    model->togglePlay(); // playhead 0, before the trim start: plays from there
    EXPECT_TRUE(player->seeks.empty());
    EXPECT_TRUE(model->isPlaying.get());
    player->tick(2.0);
    EXPECT_EQ(model->playhead.get(), 2.0);
    // Reaching the trim end moves the playhead back to the trim start and sends the player there,
    // without pausing it.
    player->tick(3.0);
    EXPECT_EQ(model->playhead.get(), 1.0);
    EXPECT_EQ(player->seeks, (std::vector<double>{1.0}));
    EXPECT_EQ(player->currentRate, 1); // still playing

    model->togglePlay();
    EXPECT_FALSE(model->isPlaying.get());
    player->tick(3.5); // a paused player past the end stays there
    EXPECT_EQ(model->playhead.get(), 3.5);
    EXPECT_EQ(player->seeks.size(), 1U);

    // One position lies past the end and one 0.01 s before it; both count as the end, so playing
    // starts over.
    for (double at : {3.5, 2.99}) {
        // With the player paused, the next toggle means play.
        player->pause();
        model->seek(at);
        // Forgets whatever seek sent to the player, so only a seek caused by pressing play is
        // compared.
        player->seeks.clear();
        model->togglePlay();
        EXPECT_EQ(player->seeks, (std::vector<double>{1.0})) << at;
        EXPECT_EQ(model->playhead.get(), 1.0);
    }
    player->pause();
    model->seek(2.97); // more than 0.02 s before the end: plays on from there
    player->seeks.clear();
    model->togglePlay();
    EXPECT_TRUE(player->seeks.empty());
    EXPECT_EQ(model->playhead.get(), 2.97);

    pass(200ms); // the first picture and the strip are made: nothing holds the model any more
    model.reset();
    EXPECT_FALSE(player->tick); // the time observer ends with the model
}

TEST_F(EditorFixture, EditsAreSavedOnceAfterAPauseEvenWhenTheEditorClosed) {
    auto model = open(clip());
    // Lets the work of opening finish first, so the only save still to come is that of the edits
    // below.
    pass(500ms);
    // The edits come 0.1 s apart, and each one starts the 0.4 s wait again.
    for (double end : {4.0, 5.0, 6.0}) {
        CaptureProject changed = model->project.get();
        changed.trimEnd = end;
        model->setProject(changed);
        pass(100ms);
    }
    EXPECT_FALSE(saved()); // 0.3 s since the first edit, 0.1 s since the last
    // The clip runs from 0.5 to 10 s, so the middle of the bar is 0.5 + 9.5 / 2 = 5.25 s, still
    // ahead of the trim end at 6.
    model->dragTrimHandle(true, 50, 100); // the start handle to the middle: 5.25 s
    pass(100ms);
    model.reset(); // the window closed 0.1 s after the change
    // This makes 0.39 s since the drag; the next 20 ms pass the mark. The pending save has to live
    // on without the model.
    pass(290ms);
    EXPECT_FALSE(saved());
    pass(20ms);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->trimStart, 5.25);
    EXPECT_EQ(saved()->trimEnd, 6.0);
}

TEST_F(EditorFixture, OnlyStyleAndReframeRebuildAndOnlyTheNewestRebuildLands) {
    auto model = open(clip());
    pass(200ms);
    EXPECT_EQ(player->compositions, (std::vector<int>{1}));
    CaptureProject trimmed = model->project.get();
    trimmed.trimStart = 2;
    model->setProject(trimmed);
    pass(200ms);
    EXPECT_EQ(builds, 1); // trims alone keep the picture

    CaptureProject styled = model->project.get();
    styled.style.bezel = FrameStyle::Bezel::slim;
    model->setProject(styled);
    // Build 2 needs 100 ms and is half done when the zoom starts build 3. Both finish within the
    // next 200 ms, but only 3 reaches the player.
    pass(50ms);
    model->setZoom(2); // a second rebuild before the first ends
    pass(200ms);
    EXPECT_EQ(player->compositions, (std::vector<int>{1, 3}));

    failBuilds = true;
    model->setFocusX(0.2);
    model->setFocusX(0.3); // the first failure is overtaken and says nothing
    // A build takes 100 ms, so neither has failed yet. By 160 ms both have, and the message comes
    // from the newer one.
    pass(60ms);
    EXPECT_FALSE(model->message.get());
    pass(100ms);
    EXPECT_EQ(model->message.get(), "This recording has no video track.");
    EXPECT_EQ(player->compositions, (std::vector<int>{1, 3})); // the last good picture stays
}

TEST_F(EditorFixture, ExportsAFramedCopyOnceAtATimeWithoutOverwriting) {
    auto model = open(clip());
    pass(200ms);
    const StoreSize* promo = StoreSize::find("Google Play video Promo landscape 1920x1080");
    ASSERT_TRUE(promo);
    model->exportAs(promo);
    model->exportAs(nullptr); // ignored while the first runs
    EXPECT_EQ(model->exportTitle(), "Exporting");
    // Enough for the export and the poster, 100 ms each.
    pass(300ms);
    EXPECT_FALSE(model->isExporting.get());
    ASSERT_EQ(exports.size(), 1U);
    EXPECT_EQ(exports[0].first.style.storeSizeID, promo->id());
    EXPECT_FALSE(model->project.get().style.storeSizeID); // the model's own capture is not changed
    EXPECT_EQ(exports[0].second.filename(),
              "Pixel 9- login Promo landscape 1920x1080 2024-06-01T12.00.00Z.mov");
    EXPECT_TRUE(saved()); // the capture is saved before exporting
    EXPECT_EQ(shown,
              (std::vector<std::string>{exports[0].second.filename().string() + " Exported with picture"}));

    failPoster = true;
    // The virtual clock has moved only 500 ms, so the time in the name is the same and a number
    // has to keep the two files apart.
    model->exportAs(promo); // the same second: a new file beside the first
    pass(300ms);
    ASSERT_EQ(exports.size(), 2U);
    EXPECT_EQ(exports[1].second.filename(),
              "Pixel 9- login Promo landscape 1920x1080 2024-06-01T12.00.00Z-2.mov");
    EXPECT_EQ(shown.back(), exports[1].second.filename().string() + " Exported without picture");

    // A failed export sets the message, shows no thumbnail and lets the next export start.
    failExport = true;
    model->exportAs(nullptr);
    pass(300ms);
    EXPECT_EQ(model->message.get(), "The export failed: This Mac has no such encoder.");
    EXPECT_EQ(shown.size(), 2U);
    EXPECT_FALSE(model->isExporting.get());
    // The file reserved for the failed export is gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path() / "Movies"), {}), 2);
    failExport = false;
    model->exportAs(nullptr);
    pass(300ms);
    EXPECT_FALSE(model->message.get()); // a good export clears the failure
}

TEST(TrimBarGeometry, HandlesStayInTheClipAndApart) {
    CaptureProject project;
    project.start = 1;
    project.end = 11;
    project.trimStart = 3;
    project.trimEnd = 5;
    // Ten seconds on 200 points make 20 points a second: 3 s lies at (3 − 1) × 20 = 40, and 0 s
    // lies before the clip at −20.
    TrimBarGeometry bar(project, 200);
    EXPECT_EQ(bar.position(3), 40);
    EXPECT_EQ(bar.position(0), -20); // the playhead is not clamped
    struct Case {
        bool isStart;
        double x;
        TrimRange range;
    };
    // A drag to 20 gives 1 + 20 / 20 = 2 s. A drag to 190 would give 10.5 s, but the start is held
    // 0.05 s before the end, at 4.95. The other handle never moves.
    for (Case c : {Case{true, 20, {2, 5}}, Case{true, 190, {4.95, 5}}, Case{true, -50, {1, 5}},
                   Case{false, 160, {3, 9}}, Case{false, 0, {3, 3.05}}, Case{false, 500, {3, 11}}}) {
        TrimRange got = c.isStart ? bar.dragStart(c.x) : bar.dragEnd(c.x);
        EXPECT_NEAR(got.trimStart, c.range.trimStart, 1e-12) << c.isStart << " " << c.x;
        EXPECT_NEAR(got.trimEnd, c.range.trimEnd, 1e-12) << c.isStart << " " << c.x;
    }
    // Each handle is centred on its edge (40 and 80 here) and takes presses 11 points either side;
    // where the two meet the end handle lies on top.
    struct Press {
        double x;
        std::optional<bool> handle;
    };
    for (Press p : {Press{29, true}, Press{51, true}, Press{28.9, std::nullopt}, Press{60, std::nullopt},
                    Press{69, false}, Press{91, false}, Press{91.1, std::nullopt}}) {
        EXPECT_EQ(bar.handleAt(p.x), p.handle) << p.x;
    }
    // The end handle now sits at 41 and reaches from 30 to 52. A press at 40 lies in both handles
    // and goes to the end one, while 29.5 is inside the start handle alone.
    project.trimEnd = 3.05;
    EXPECT_EQ(TrimBarGeometry(project, 200).handleAt(40), std::optional<bool>(false));
    EXPECT_EQ(TrimBarGeometry(project, 200).handleAt(29.5), std::optional<bool>(true));
    // A clip shorter than 0.05 s: the handles are held within it instead.
    project.end = 1.03;
    project.trimStart = 1;
    project.trimEnd = 1.03;
    // Keeping 0.05 s apart would put the start at 0.98 and the end at 1.05, both outside the clip,
    // so each is held at the clip's own edge.
    TrimBarGeometry tiny(project, 100);
    EXPECT_EQ(tiny.dragStart(100), (TrimRange{1, 1.03}));
    EXPECT_EQ(tiny.dragEnd(0), (TrimRange{1, 1.03}));
    // Under 0.001 s the clip is laid out as 0.001 s; a bar under 1 point uses x undivided.
    project.end = 1;
    EXPECT_EQ(TrimBarGeometry(project, 100).span(), 0.001);
    // Divided by the width of 0.5, x would be 0.8 of the clip; here it counts as 0.4.
    EXPECT_EQ(TrimBarGeometry(project, 0.5).timeAt(0.4), 1 + 0.001 * 0.4);
}

TEST(EditorModelTexts, ExportTitleRecordedDetailKeptTextAndThumbnailTimes) {
    struct Title {
        std::optional<std::string> id;
        const char* text;
    };
    // The last size is not in the table, so it reads like no store size at all.
    for (const Title& t : {Title{std::nullopt, "Export HEVC"},
                           Title{"App Store video iPad preview 1200x1600", "Export H.264 at 30 fps"},
                           Title{"Google Play video Promo portrait 1080x1920", "Export for Google Play"},
                           Title{"App Store screenshot iPhone 6.1\" 1170x2532", "Export for App Store"},
                           Title{"App Store video iPad preview 1200x1601", "Export HEVC"}}) {
        LoopMainExecutor main;
        VirtualClock clock;
        CaptureProject project;
        project.style.storeSizeID = t.id;
        EditorServices services;
        services.composition =
            [](CaptureProject) -> boost::asio::awaitable<std::shared_ptr<const ClipComposition>> {
            // No picture is needed for a title, so the build hands over null.
            co_return nullptr;
        };
        services.thumbnails = [](CaptureProject,
                                 std::vector<double>) -> boost::asio::awaitable<std::vector<RasterImage>> {
            co_return std::vector<RasterImage>{};
        };
        auto model =
            EditorModel::open(project, std::make_shared<FakePlayer>(), services, main.executor(), clock);
        EXPECT_EQ(model->exportTitle(), t.text);
        // Runs the work that opening started, while the loop, the clock and the model still exist.
        main.poll();
    }
    // The rate counts the gaps between frames: (301 − 1) / 10 = 30. A single frame has no gap and
    // a length of 0 s gives no rate, so the next two texts leave it out.
    EXPECT_EQ(EditorModel::recordedDetail({301, 301, 0, 10}), "30 fps, 301 frames, 0 dropped");
    EXPECT_EQ(EditorModel::recordedDetail({2, 1, 0, 0.5}), "1 frames, 0 dropped");
    EXPECT_EQ(EditorModel::recordedDetail({9, 9, 3, 0}), "9 frames, 3 dropped");
    CaptureProject project;
    project.start = 0.5;
    project.end = 12.5;
    project.trimStart = 2;
    project.trimEnd = 6.25;
    EXPECT_EQ(EditorModel::keptText(project), "4.25 s kept of 12.00 s");
    // The trim end now lies before the trim start, and the kept time reads 0 instead of −1.
    project.trimEnd = 1;
    EXPECT_EQ(EditorModel::keptText(project), "0.00 s kept of 12.00 s");

    // Twelve times, each at the start of an equal part, so the last is 11/12 of the way and not at
    // the end. A range of 0.005 s is widened to 0.01 s.
    auto times = EditorModel::thumbnailTimes(2, 2.005);
    ASSERT_EQ(times.size(), 12U);
    EXPECT_EQ(times.front(), 2);
    EXPECT_NEAR(times.back(), 2 + 0.01 * 11 / 12, 1e-12);
    EXPECT_NEAR(EditorModel::thumbnailTimes(0, 12).back(), 11, 1e-12);
}

} // namespace editorModelTests
} // namespace obrisk
