/*
 * Drives SimFramebuffer and SimScreenCopy against a fake display and a virtual clock: choosing a
 * port, adopting its surface, counting frames, copying a frame out and giving pages back. The
 * fixture's callbacks write down what the framebuffer reports. The framebuffer works on its own
 * queue, so a test that causes an event runs an empty job there with sync, which returns once the
 * work queued before it is done, and only then reads the results. A test that swaps the surface
 * either signals the change or calls recheck itself.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"
#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// The callbacks handed to a framebuffer write into this object, so the framebuffer must go first.
// The tests keep it in a local variable, which is destroyed before the fixture's members are.
struct FramebufferFixture : testing::Test {
    VirtualClock clock;
    std::shared_ptr<FakeSimDevice> device = std::make_shared<FakeSimDevice>();
    // Must stay below the device: members are built in the order they are declared, and the
    // display is installed on the device.
    FakeSimDisplay display = FakeSimDisplay::install(*device, 60, 120);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    std::vector<std::shared_ptr<SimSurface>> shown;
    // Raised in a callback and read by the test without the mutex, which covers only the two lists
    // above, hence atomic.
    std::atomic<int> counted{0};

    SimFramebuffer::Options options() {
        SimFramebuffer::Options made;
        made.clock = &clock;
        made.onSize = [this](std::size_t w, std::size_t h) {
            std::lock_guard lock(mutex);
            sizes.emplace_back(w, h);
        };
        made.showSurface = [this](const std::shared_ptr<SimSurface>& surface) {
            std::lock_guard lock(mutex);
            shown.push_back(surface);
        };
        made.countFrame = [this] { ++counted; };
        return made;
    }

    // The constructor sleeps on the virtual clock between its looks for a surface, so it runs
    // through runAdvancing; without something moving the clock, that sleep would not end.
    std::unique_ptr<SimFramebuffer> start() {
        return runAdvancing(clock, [&] { return std::make_unique<SimFramebuffer>(device, options()); });
    }

    // Gives the failure's text, or "started" when there was none, so that a start that wrongly
    // succeeds shows up in the comparison. A framebuffer that does start is dropped at once.
    std::string startFailure() {
        try {
            start();
        } catch (const BackendFailure& failure) {
            return failure.message();
        }
        return "started";
    }
};

ControlError caughtControl(const std::function<void()>& run) {
    try {
        run();
    } catch (const ControlError& error) {
        return error;
    }
    return ControlError::failed("no error");
}

TEST_F(FramebufferFixture, StartRefusesWithoutDisplayConnectionScreenOrRegistration) {
    // Each step breaks one thing the start needs. The display is installed again in between, so
    // that the fault before it is gone and can't be what causes the next message.
    device->setIO(nullptr);
    EXPECT_EQ(startFailure(), "This simulator has no display connection.");

    display = FakeSimDisplay::install(*device, 60, 120);
    display.screen->setOffersCallbacks(false);
    EXPECT_EQ(startFailure(), "This Xcode doesn't offer the simulator's screen.");

    // A port whose surface never appears: 30 passes, each asking the client to update its ports and
    // sleeping 0.1 s.
    display = FakeSimDisplay::install(*device, 60, 120);
    display.offer(nullptr);
    auto before = clock.now();
    EXPECT_EQ(startFailure(),
              "This simulator isn't showing a screen yet. Wait for it to finish starting, then try again.");
    EXPECT_EQ(display.io->updates(), 30);
    // 30 passes of 0.1 s make exactly 3 s, so the last pass sleeps as well before the start gives
    // up.
    EXPECT_EQ(clock.now() - before, 3s);
}

// Content beats dark whatever the order, a taller port beats a shorter alike one, the first of two
// equal ports wins, and a port 4000 rows tall is never chosen.
TEST_F(FramebufferFixture, DisplayPortChoice) {
    // Content here is one channel at 9, just above the limit of 8 that still counts as dark. The
    // width is the same for each port, so only height and content tell them apart.
    auto port = [](std::uint32_t id, std::size_t height, bool content) {
        auto surface = std::make_shared<FakeSimSurface>(id, 40, height);
        if (content) {
            surface->fill(9, 0, 0);
        }
        return FakeSimDisplay::makePort(FakeSimDisplay::displayPortID, surface);
    };
    struct Case {
        const char* name;
        std::vector<FakeSimDisplay> ports;
        std::uint32_t chosen;
    };
    // In "content then dark" the dark port is the taller one, 200 rows against 100, and still
    // loses, so content is weighed before height. In "4000 rows never" the port left out has both
    // content and height on its side, and the dark one of 100 rows is chosen all the same.
    std::vector<Case> cases{
        {"dark then content", {port(1, 100, false), port(2, 100, true)}, 2},
        {"content then dark", {port(1, 100, true), port(2, 200, false)}, 1},
        {"two dark, equal", {port(1, 100, false), port(2, 100, false)}, 1},
        {"taller of two with content", {port(1, 100, true), port(2, 300, true)}, 2},
        {"4000 rows never", {port(1, 4000, true), port(2, 100, false)}, 2},
        {"another identifier",
         {FakeSimDisplay::makePort("com.apple.other", std::make_shared<FakeSimSurface>(1, 9, 9)),
          port(2, 100, false)},
         2},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeSimDisplay::setPorts(*display.io, testCase.ports);
        auto framebuffer = start();
        EXPECT_EQ(framebuffer->currentSurface()->surfaceID(), testCase.chosen);
    }
    // With the port that is too tall as the only one, nothing is left to choose, and the start
    // ends just as it does when no surface appears.
    FakeSimDisplay::setPorts(*display.io, {port(1, 4000, true)});
    EXPECT_EQ(startFailure(),
              "This simulator isn't showing a screen yet. Wait for it to finish starting, then try again.");
}

TEST(SimFramebufferContentTest, DarkMeansEverySampleAtEightOrBelow) {
    FakeSimSurface surface(1, 32, 32);
    surface.fill(8, 8, 8);
    EXPECT_FALSE(SimFramebuffer::showsContent(surface));
    // One channel of one sampled pixel above 8 is enough to count as content.
    surface.setPixel(0, 0, 9, 0, 0);
    EXPECT_TRUE(SimFramebuffer::showsContent(surface));
    surface.fill(8, 8, 8);
    surface.setPixel(1, 0, 255, 255, 255); // between samples: still dark
    EXPECT_FALSE(SimFramebuffer::showsContent(surface));
    // A surface that can't be locked can't be sampled, and it counts as showing content, so a
    // failed lock doesn't rank a port as dark.
    surface.setLockable(false);
    EXPECT_TRUE(SimFramebuffer::showsContent(surface));
    // A width of zero leaves nothing to sample, which counts as dark.
    FakeSimSurface empty(2, 0, 10);
    EXPECT_FALSE(SimFramebuffer::showsContent(empty));
}

TEST_F(FramebufferFixture, AdoptsTheSurfaceOnceAndAgainOnlyWhenItChanges) {
    auto framebuffer = start();
    EXPECT_TRUE(display.registered());
    framebuffer->queue().sync([] {});
    {
        // The lock is held for this block only. The callbacks take the same mutex, so holding it
        // across a sync that waits for them would leave both sides waiting.
        std::lock_guard lock(mutex);
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0], std::make_pair(std::size_t{60}, std::size_t{120}));
    }
    // A change is signalled while the same surface is still on offer, so no second size may be
    // reported.
    display.surfacesChanged();
    framebuffer->queue().sync([] {});
    EXPECT_EQ(sizes.size(), 1u);
    // This surface has another id and its sides swapped. It must be reported as 120 by 60, and the
    // very same object must reach showSurface.
    auto next = std::make_shared<FakeSimSurface>(42, 120, 60);
    display.offer(next);
    display.surfacesChanged();
    framebuffer->queue().sync([] {});
    std::lock_guard lock(mutex);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], std::make_pair(std::size_t{120}, std::size_t{60}));
    EXPECT_EQ(shown.back(), next);
}

TEST_F(FramebufferFixture, FiveChecksWithoutASurfaceEndTheDisplay) {
    auto framebuffer = start();
    display.offer(nullptr);
    // Four misses in a row are tolerated and the fifth returns false. The one check that finds a
    // surface in between sets the count back: without that, the first miss of the second run would
    // already be the fifth.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(framebuffer->recheck()) << i;
    }
    display.offer(display.surface);
    EXPECT_TRUE(framebuffer->recheck());
    display.offer(nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(framebuffer->recheck()) << i;
    }
    EXPECT_FALSE(framebuffer->recheck());
}

TEST_F(FramebufferFixture, FramesAreCountedAndNameTheFrameIdentity) {
    auto framebuffer = start();
    // The frame identity joins the surface's id, its seed and the number of frames with colons, so
    // it ends in ":0" before a frame has come and in ":2" after two. A new frame changes it even
    // on the same surface.
    std::string first = SimScreenCopy::frameID(*framebuffer);
    EXPECT_EQ(first, "41:" + std::to_string(display.surface->seed()) + ":0");
    auto started = framebuffer->frameCount();
    EXPECT_EQ(started.count, 0);
    // Time moves before the frames arrive, so that the time of the last frame can be told from the
    // time of the start.
    clock.advance(5ms);
    display.frame();
    display.frame();
    framebuffer->queue().sync([] {});
    auto counted2 = framebuffer->frameCount();
    EXPECT_EQ(counted2.count, 2);
    EXPECT_EQ(counted2.last - started.last, 5ms);
    EXPECT_EQ(counted.load(), 2);
    EXPECT_TRUE(SimScreenCopy::frameID(*framebuffer).ends_with(":2"));

    // Stopping takes the registration back, so a frame the display sends afterwards no longer
    // reaches the count.
    framebuffer->stop();
    EXPECT_FALSE(display.registered());
    display.frame();
    EXPECT_EQ(framebuffer->frameCount().count, 2);
}

TEST_F(FramebufferFixture, TextRecognitionCopiesRetryWhileTornThenGiveUp) {
    display.surface->setPixel(3, 2, 10, 20, 30);
    auto framebuffer = start();
    // Six attempts are the limit: five torn copies leave a good sixth, while six torn ones,
    // further down, end in the error.
    display.surface->writeDuringCopies(5);
    auto snapshot = runAdvancing(clock, [&] { return SimScreenCopy::take(*framebuffer); });
    EXPECT_EQ(display.surface->lockCount(),
              6 + 1); // five torn copies and the good one, after the content probe
    EXPECT_EQ(snapshot.image.width, 60u);
    // Row 2 at 240 bytes a row (60 pixels of 4 bytes), plus 12 for pixel 3, plus 2 is byte 494,
    // the third byte of the pixel set above.
    EXPECT_EQ(snapshot.image.pixels[2 * 240 + 3 * 4 + 2], 30);
    EXPECT_TRUE(snapshot.frameID.starts_with("41:"));
    EXPECT_FALSE(display.surface->isLocked());

    display.surface->writeDuringCopies(6);
    EXPECT_EQ(caughtControl([&] { runAdvancing(clock, [&] { return SimScreenCopy::take(*framebuffer); }); }),
              ControlError::unavailable("The simulator frame kept changing while being copied. Retry OCR."));
    // The surface must be unlocked after giving up too, not only after a good copy.
    EXPECT_FALSE(display.surface->isLocked());
}

// A one-off read (a screenshot) leaves the shared surface's pages mapped until 2 s have passed since
// the last read of a run, so that the next screenshot need not map them in again; while a recording
// holds them they stay.
TEST_F(FramebufferFixture, PagesGoBackOnceNoReadCameForTwoSeconds) {
    auto framebuffer = start();
    auto surface = display.surface;
    auto after = [&](Clock::Duration passed) {
        // The read's note reaches the framebuffer's queue first, then the time passes on the queue
        // itself: a wait that falls due queues its job behind the advance, so the job reads the time
        // the advance reached, never one of the deadlines it passes on its way.
        framebuffer->queue().sync([] {});
        framebuffer->queue().sync([&] { clock.advance(passed); });
        framebuffer->queue().sync([] {});
        return surface->pagesGivenBack();
    };
    // Taken after the start, so that the checks below count only what the reads of this test
    // cause.
    const int before = surface->pagesGivenBack();
    framebuffer->doneReading();
    EXPECT_EQ(after(1500ms), before);
    // With the first read at 0 s and this one at 1.5 s, the next check falls at 3 s. That is more
    // than 2 s after the first read but not after this one, so the pages go back at 3.5 s.
    framebuffer->doneReading();
    EXPECT_EQ(after(1500ms), before) << "the second read was 1.5 s ago";
    EXPECT_EQ(after(500ms), before + 1);
    EXPECT_EQ(after(5s), before + 1) << "once per run of reads";

    framebuffer->holdPages();
    framebuffer->doneReading();
    EXPECT_EQ(after(5s), before + 1) << "held for a recording";
}

TEST_F(FramebufferFixture, SurfacesInAnotherFormatOrUnlockableAreNotRead) {
    // The last argument gives the surface another pixel format. The start still succeeds on it, so
    // the refusal comes when it is read: the image is empty, and a copy turns that into an error.
    auto other = std::make_shared<FakeSimSurface>(7, 10, 10, 0, 0x34323076);
    other->fill(200, 200, 200);
    display.offer(other);
    auto framebuffer = start();
    EXPECT_EQ(framebuffer->image(), std::nullopt);
    EXPECT_EQ(caughtControl([&] { SimScreenCopy::take(*framebuffer); }),
              ControlError::unavailable("The simulator's live surface couldn't be read."));

    auto locked = std::make_shared<FakeSimSurface>(8, 10, 10);
    display.offer(locked);
    display.surfacesChanged();
    framebuffer->queue().sync([] {});
    EXPECT_NE(framebuffer->image(), std::nullopt);
    // The lock is lost only after a read that worked, so a reader can't take an earlier success as
    // a promise for the next one.
    locked->setLockable(false);
    EXPECT_EQ(framebuffer->image(), std::nullopt);
    EXPECT_EQ(caughtControl([&] { SimScreenCopy::take(*framebuffer); }),
              ControlError::unavailable("The simulator's live surface couldn't be read."));
}

} // namespace
} // namespace obrisk
