/*
 * Tests the small panel that shows a fresh capture and hides itself after a while. A recording
 * panel writes down what it is told, and a virtual clock with a polled main loop stands for real
 * time, so the eight seconds and the fade pass at once. Hiding has two steps: isShown turns false
 * first, and the panel is ordered out after the fade.
 */
#include "App/Studio/CaptureThumbnail.h"

#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace captureThumbnailTests {

using namespace std::chrono_literals;

struct RecordingPanel final : CaptureThumbnail::Panel {
    std::vector<std::string> calls;
    void present(double width, double height) override {
        calls.push_back("present " + std::to_string(static_cast<int>(width)) + "x" +
                        std::to_string(static_cast<int>(height)));
    }
    void orderOut() override { calls.push_back("order out"); }
    void reveal(const std::filesystem::path& file) override { calls.push_back("reveal " + file.string()); }
};

class ThumbnailFixture : public ::testing::Test {
protected:
    // The thumbnail is built from the loop and the clock and is handed the panel's address, so
    // these three come before it and outlive it.
    LoopMainExecutor main;
    VirtualClock clock;
    RecordingPanel panel;
    CaptureThumbnail thumbnail{main.executor(), clock};

    void SetUp() override { thumbnail.setPanel(&panel); }

    // The first poll lets work already posted start its timers before time moves. Small steps make
    // a timer started by another one begin close to the right moment, not at the end of one long
    // jump.
    void pass(std::chrono::milliseconds time) {
        main.poll();
        for (auto step = 0ms; step < time; step += 10ms) {
            clock.advance(10ms);
            main.poll();
        }
    }
};

TEST(CaptureThumbnailSize, PanelHoldsThePictureUpTo320PointsHigh) {
    struct Case {
        double ratio;
        double height;
    };
    // The heights fit a picture 148 points wide with 24 points added: 148 × 2 + 24 = 320 and 148 ×
    // 0.5 + 24 = 98. At ratio 3 the picture would be 444 high and is held at 320, which gives 344.
    for (Case c : {Case{2000.0 / 1000, 320}, Case{3000.0 / 1000, 344}, Case{2, 320}, Case{0.5, 98}}) {
        auto [width, height] = CaptureThumbnail::panelSize(c.ratio);
        EXPECT_EQ(width, 172);
        EXPECT_EQ(height, c.height) << c.ratio;
    }
}

TEST_F(ThumbnailFixture, APreparedCaptureStaysUntilItsFileArrivesThenHidesEightSecondsLater) {
    thumbnail.show(RasterImage::filled(1000, 3000), std::nullopt, "Preparing", nullptr);
    EXPECT_EQ(panel.calls, std::vector<std::string>{"present 172x344"});
    pass(20s);
    EXPECT_TRUE(thumbnail.isShown.get()) << "no file yet: it waits";

    thumbnail.complete("/tmp/clip.mov", "12.0 s");
    // The eight seconds count from the file's arrival: still shown at 7.9 s, hidden by 8.1 s.
    pass(7900ms);
    EXPECT_TRUE(thumbnail.isShown.get());
    pass(200ms);
    EXPECT_FALSE(thumbnail.isShown.get());
    pass(500ms);
    EXPECT_EQ(panel.calls.back(), "order out");
}

TEST_F(ThumbnailFixture, HoverHoldsItAndLeavingStartsTheFullEightSecondsAgain) {
    thumbnail.show(std::nullopt, "/tmp/still.png", "1320 x 2868", nullptr);
    EXPECT_EQ(panel.calls.front(), "present 172x320") << "without a picture the ratio is 2";
    pass(7s);
    thumbnail.setHovering(true);
    pass(5s);
    EXPECT_TRUE(thumbnail.isShown.get());
    thumbnail.setHovering(false);
    pass(7s);
    EXPECT_TRUE(thumbnail.isShown.get()) << "8 s after leaving, not 1 s";
    pass(1100ms);
    EXPECT_FALSE(thumbnail.isShown.get());
}

TEST_F(ThumbnailFixture, ANewCaptureWithinTheFadeKeepsItsPanel) {
    thumbnail.show(std::nullopt, "/tmp/a.png", "A", nullptr);
    thumbnail.dismiss();
    pass(200ms);
    thumbnail.show(std::nullopt, "/tmp/b.png", "B", nullptr);
    // Longer than the fade and shorter than the eight seconds, so an order out left over from the
    // dismissed capture would have been recorded by now.
    pass(1s);
    EXPECT_TRUE(thumbnail.isShown.get());
    for (const std::string& call : panel.calls) {
        EXPECT_NE(call, "order out");
    }
}

TEST_F(ThumbnailFixture, ClickEditsThenHidesRevealNeedsAFileAndTheLabelReadsTheDetail) {
    int edits = 0;
    thumbnail.show(std::nullopt, std::nullopt, "Exported", [&] { ++edits; });
    thumbnail.reveal();
    EXPECT_EQ(panel.calls.size(), 1u) << "nothing to reveal without a file";
    EXPECT_EQ(thumbnail.accessibilityLabel(),
              "Capture, Exported. Drag it into another app, or click to edit.");
    thumbnail.complete("/tmp/clip.mov", "Exported");
    thumbnail.reveal();
    EXPECT_EQ(panel.calls.back(), "reveal /tmp/clip.mov");
    // A click does two things, it runs the edit action and hides the panel.
    thumbnail.click();
    EXPECT_EQ(edits, 1);
    EXPECT_FALSE(thumbnail.isShown.get());
    thumbnail.show(std::nullopt, "/tmp/movie.mov", "Exported", nullptr);
    thumbnail.click(); // an export's edit action does nothing: it only hides
    EXPECT_FALSE(thumbnail.isShown.get());
}

} // namespace captureThumbnailTests
} // namespace obrisk
