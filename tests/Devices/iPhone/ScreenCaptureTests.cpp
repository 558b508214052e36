// The view-only link of a wired iPhone: the capture stream and its backend on the testbed's capture
// source, which shows the testbed iPhone as a capture device and plays a real device's failures.
#include "BoundedWait.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/iPhone/Session/ScreenCaptureBackend.h"
#include "Devices/iPhone/Stream/ScreenCaptureSources.h"
#include "Devices/iPhone/Stream/ScreenCaptureStream.h"
#include "Runtime/Cancellation.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "TestbedIPhoneRecord.h"
#include "TestbedScreenCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <QGuiApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testbed::TestbedCaptureScript;
using testbed::TestbedIPhoneRecord;
using testbed::TestbedScreenCaptureSource;

// A small picture whose first pixel's blue byte carries its number, with one red pixel at (3, 5).
RasterImage numbered(int number, int width = 8, int height = 16) {
    // The red pixel needs a picture at least 4 wide and 6 high, so a caller that passes its own
    // size must stay above that.
    RasterImage image = RasterImage::filled(width, height);
    // The cast keeps the low eight bits: picture 300 would carry 44. A test that compares numbers
    // across many pictures has to reduce them first.
    image.pixels[0] = static_cast<std::uint8_t>(number);
    // Four bytes make a pixel and red is the third of them, so x = 3 puts it at byte 3 * 4 + 2 =
    // 14 of row 5.
    image.row(5)[3 * 4 + 2] = 0xC8; // one red pixel
    return image;
}

// The surroundings of one test: a main loop, a private home folder with the testbed iPhone's
// record, and a clock that can be virtual. The backends it makes hold plain pointers to the loop
// and the clock, so a test declares its run before them and lets it outlive them.
struct CaptureRun {
    LoopMainExecutor main;
    PrivateFolder home{"testbed-capture"};
    VirtualClock virtualClock;
    // Set this before calling backend(), which picks its clock once, at that moment. run() reads
    // it again on each turn of its loop.
    bool useVirtualClock = false;
    // Initialised from the record in `home`, so it has to stay declared after it.
    std::string name = TestbedIPhoneRecord::load(home.path())->name;

    // A script without a drawing function gets the small numbered pictures, which need no Qt
    // application. A test that wants the phone's real screen makes its source directly instead.
    std::shared_ptr<TestbedScreenCaptureSource> source(TestbedCaptureScript script = {}) {
        if (!script.draw) {
            script.draw = [](int number) { return numbered(number); };
        }
        return std::make_shared<TestbedScreenCaptureSource>(home.path(), std::move(script));
    }
    // Without `shown` the backend looks for the testbed iPhone's own name. Passing another name
    // makes the search miss although a device is there.
    std::shared_ptr<ScreenCaptureBackend> backend(std::shared_ptr<ScreenCaptureSource> from,
                                                  std::optional<std::string> shown = std::nullopt) {
        return ScreenCaptureBackend::make(
            {.name = shown.value_or(name),
             .source = std::move(from),
             .main = &main,
             .clock = useVirtualClock ? static_cast<Clock*>(&virtualClock) : &Clock::live(),
             .surface = nullptr});
    }
    // Runs the main loop until `work` is done; a virtual clock moves to its next sleeper whenever
    // the loop has nothing else to do.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        // The future carries either the result or the exception of `work`. The coroutine gets on
        // only while the loop below is run, on the test's own thread.
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        // Measured in real time even when the clock is virtual, because virtual time stands still
        // when nothing sleeps on it.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        auto done = [&] { return future.wait_for(0s) == std::future_status::ready; };
        while (!done() && std::chrono::steady_clock::now() < limit) {
            // The short slices give the virtual clock its turn: a slice that ends with the work
            // unfinished means it is probably asleep, and the clock then jumps to the next
            // wake-up. A wait of 100 ms thus costs about one 5 ms slice.
            main.runUntil(done, 5ms);
            if (useVirtualClock && !done()) {
                virtualClock.advanceToNext();
            }
        }
        EXPECT_TRUE(done());
        return future.get();
    }
    // Turns the outcome into a text to compare: the message of a BackendFailure as it is, any
    // other standard exception with "other: " before it, and an empty text for success. The prefix
    // shows whether a text came as the backend's own kind of failure. The result of successful
    // work is dropped.
    template <class T>
    std::string failure(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const BackendFailure& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
        return "";
    }
};

// A match is the index of the one name that equals the wanted one byte for byte. Two equal names
// give no match, because the name alone cannot tell which of the two devices is meant.
TEST(ScreenCaptureSources, MatchesExactlyOneNameAsWritten) {
    using Names = std::vector<std::string>;
    struct Case {
        Names names;
        std::optional<std::size_t> found;
    };
    // In the first case the name stands second, which gives index 1. The last two differ from it
    // only in letter case and in a space at the end, and neither is forgiven.
    const std::vector<Case> cases{
        {{"iPad", "Ann's iPhone"}, 1},
        {{}, std::nullopt},
        {{"Ann's iPhone", "iPad", "Ann's iPhone"}, std::nullopt},
        {{"ann's iphone"}, std::nullopt},
        {{"Ann's iPhone "}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenCaptureSources::match("Ann's iPhone", c.names), c.found) << c.names.size();
    }
}

// The waits lie between the queries, 150 ms each. A device that shows on the third query costs two
// waits, 300 ms. One that would show on the 21st is missed: twenty queries have nineteen waits
// between them, 19 * 150 = 2850 ms, and none follows the last.
TEST(ScreenCaptureSources, AsksAgainUntilADeviceShowsOrTwentyQueriesPassed) {
    struct Case {
        int appearsOnQuery;
        int queries;
        std::chrono::milliseconds waited;
        std::size_t found;
    };
    for (const Case& c : {Case{1, 1, 0ms, 1}, Case{3, 3, 300ms, 1}, Case{21, 20, 2850ms, 0}}) {
        CaptureRun run;
        // devices() is handed the virtual clock directly, but only this flag makes run() move it.
        // Without it the first wait between two queries would never end.
        run.useVirtualClock = true;
        auto source = run.source({.appearsOnQuery = c.appearsOnQuery});
        const auto began = run.virtualClock.now();
        auto found = run.run(ScreenCaptureSources::devices(*source, run.virtualClock));
        EXPECT_EQ(found.size(), c.found) << c.appearsOnQuery;
        EXPECT_EQ(source->queries(), c.queries) << c.appearsOnQuery;
        EXPECT_EQ(source->allowances(), 1) << "the allowance is turned on once per listing";
        // Virtual time moves only from sleeper to sleeper, so the difference is the exact sum of
        // the waits, however busy the machine is.
        EXPECT_EQ(run.virtualClock.now() - began, c.waited) << c.appearsOnQuery;
    }
}

// start() reports its failures by throwing before it returns. An error from the source's input
// passes through unchanged and so arrives as "other: ", while the remaining three are the stream's
// own texts.
TEST(ScreenCaptureStream, StartFailuresCarryTheirTextsAndLeaveNoPicture) {
    struct Case {
        TestbedCaptureScript script;
        std::string text;
    };
    const std::vector<Case> cases{
        {{.inputFails = true}, std::string("other: ") + TestbedScreenCaptureSource::inputErrorText},
        {{.audioOnly = true}, std::string(ScreenCaptureStream::noPictureText)},
        {{.refusesConnection = true}, std::string(ScreenCaptureStream::notOpenedText)},
        {{.neverRuns = true}, std::string(ScreenCaptureStream::notStartedText)},
    };
    for (const auto& c : cases) {
        CaptureRun run;
        auto source = run.source(c.script);
        const CaptureDevice device = source->devices().at(0);
        ScreenCaptureStream stream;
        std::string text;
        try {
            stream.start(*source, device);
        } catch (const BackendFailure& error) {
            text = error.what();
        } catch (const std::exception& error) {
            text = std::string("other: ") + error.what();
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(stream.snapshot(), nullptr);
        // A stream whose start failed must still accept stop(), so a caller can clean up without
        // knowing how far the start came.
        stream.stop();
    }
}

// The width follows the picture's number: even numbers are 8 wide, odd ones 9. The number also
// sits in the first pixel, so a picture handed on with the size of its neighbour shows up. Cutting
// the number to one byte keeps it odd or even, so the check holds past 255.
TEST(ScreenCaptureStream, HandsOnPicturesKeepsTheNewestAndGoesQuietAfterStop) {
    CaptureRun run;
    auto source = run.source(
        {.interval = 2ms, .draw = [](int number) { return numbered(number, 8 + number % 2, 16); }});
    ScreenCaptureStream stream;
    stream.stop(); // before start: harmless
    EXPECT_EQ(stream.snapshot(), nullptr) << "no picture before the first";

    // The test's own thread only sleeps and runs no loop, so the pictures arrive on another
    // thread. Everything the handler shares with the test is therefore atomic or under this mutex.
    std::mutex mutex;
    std::vector<std::pair<int, PixelSize>> seen;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    stream.setHandlers(
        [&](const std::shared_ptr<const RasterImage>& picture, PixelSize size) {
            if (stopped) {
                ++afterStop;
            }
            std::lock_guard lock(mutex);
            seen.emplace_back(picture->pixels[0], size);
        },
        [](const std::string&) {});
    // The handlers are set before the start, so they are in place for the very first picture.
    stream.start(*source, source->devices().at(0));
    // Waits 2.5 seconds at most and leaves early once five pictures came. The lock is taken anew
    // on each turn and is free during the sleep, or the handler could not record anything.
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(mutex);
        if (seen.size() >= 5) {
            break;
        }
    }
    auto newest = stream.snapshot();
    ASSERT_NE(newest, nullptr);
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(seen.size(), 5u);
        for (const auto& [number, size] : seen) {
            EXPECT_EQ(size, (PixelSize{8 + number % 2, 16})) << "each picture with its own size";
        }
        EXPECT_EQ(newest->width, 8 + newest->pixels[0] % 2)
            << "the snapshot is a whole picture at its own size";
    }
    // Called with the mutex free, because a handler that is still running needs it to finish.
    stream.stop();
    // Raised only after stop() has returned: a picture handed on while stop() is at work is
    // allowed, one that comes later is counted as an error.
    stopped = true;
    // Time for about fifteen more pictures at 2 ms each, had the source gone on.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(afterStop, 0);
    EXPECT_EQ(stream.snapshot(), nullptr) << "the newest picture goes with the session";
    stream.stop();
}

// The handler is made slower than the source on purpose. While it holds one picture, at least five
// more are normally drawn, and the next one it gets must be a recent one and not the direct
// successor.
TEST(ScreenCaptureStream, APictureThatComesWhileOneIsHandedOnReplacesTheWaitingOne) {
    // The pictures the source has drawn, however slowly a busy machine draws them.
    std::atomic<int> drawn{0};
    CaptureRun run;
    // The number is taken modulo 200 so that it fits the one byte that carries it, while `drawn`
    // keeps the full count.
    auto source = run.source({.interval = 1ms, .draw = [&drawn](int number) {
                                  drawn = number;
                                  return numbered(number % 200);
                              }});
    ScreenCaptureStream stream;
    std::mutex mutex;
    std::vector<int> handed;
    stream.setHandlers(
        [&](const std::shared_ptr<const RasterImage>& picture, PixelSize) {
            {
                std::lock_guard lock(mutex);
                handed.push_back(picture->pixels[0]);
            }
            // A slow receiver: it returns only once several pictures came meanwhile.
            const int before = drawn;
            // Bounded at 2000 sleeps of 1 ms, so a source that stops drawing delays the handler
            // but cannot hold it for good.
            for (int i = 0; i < 2000 && drawn < before + 5; ++i) {
                std::this_thread::sleep_for(1ms);
            }
        },
        [](const std::string&) {});
    stream.start(*source, source->devices().at(0));
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return handed.size() >= 3;
    }));
    // Stops the handing on before `handed` is read and before the locals the handlers refer to go
    // away.
    stream.stop();
    std::lock_guard lock(mutex);
    ASSERT_GE(handed.size(), 3u);
    // Queued pictures would follow each other one by one; the newest skips those drawn meanwhile.
    EXPECT_GE((handed[2] - handed[1] + 200) % 200, 2) << "late pictures are dropped, not queued";
}

// The source is silent, so no picture comes between and only the end handler is at work. Two
// unplugs before stop() must give two messages, and the one after it none.
TEST(ScreenCaptureStream, ReportsEachEndUntilStopped) {
    CaptureRun run;
    auto source = run.source({.silent = true});
    {
        // The inner block destroys this stream without a call of stop(), so the unplugs further
        // down concern only the watched one.
        ScreenCaptureStream unwatched;
        unwatched.start(*source, source->devices().at(0));
        source->unplug(); // no end handler: nothing happens
    }
    ScreenCaptureStream stream;
    std::vector<std::string> ends;
    std::mutex mutex;
    // An empty picture handler is allowed, for a caller that only wants to hear of the end.
    stream.setHandlers({}, [&](const std::string& message) {
        std::lock_guard lock(mutex);
        ends.push_back(message);
    });
    stream.start(*source, source->devices().at(0));
    source->unplug();
    source->unplug();
    stream.stop();
    source->unplug();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ends, (std::vector<std::string>(2, std::string(ScreenCaptureStream::endedText))));
}

// Empty until ensureQtApplication() fills it. It is returned by reference so that the same pointer
// can be filled there and reset after the tests.
std::unique_ptr<QGuiApplication>& qtApplication() {
    static std::unique_ptr<QGuiApplication> application;
    return application;
}

// The phone drawn by the testbed needs an application object.
void ensureQtApplication() {
    // Qt allows one application object per process, so the tests share the first one made.
    if (!qtApplication()) {
        // QGuiApplication keeps referring to argc and argv for as long as it lives, so these must
        // be static. Locals would be gone when this function returns. The offscreen platform lets
        // the tests run without a display.
        static int argc = 3;
        static char name[] = "iphone_tests", platform[] = "-platform", offscreen[] = "offscreen";
        static char* argv[] = {name, platform, offscreen, nullptr};
        qtApplication() = std::make_unique<QGuiApplication>(argc, argv);
    }
}

// Linux lists a process's threads as folders under /proc/self/task, each with the thread's name in
// `comm`. The kernel keeps 15 characters of a name, and "Thread (pooled)" has exactly 15, so the
// comparison can ask for the whole name.
bool qtPoolThreadsLeft() {
    std::error_code error;
    // If the folder cannot be opened, the error code takes the failure, the loop has no turns and
    // the answer is false.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        // A thread may end between being listed and being read. Its name then stays empty and it
        // does not count as left.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "Thread (pooled)") {
            return true;
        }
    }
    return false;
}

// Qt fills a picture as large as the phone on threads of its own pool, which the application lets go
// when it goes. Each of them ends a moment after the pool stopped waiting for it, and the leak check at
// this program's exit took the data of one still ending for lost (twice in loaded runs). So the
// application goes once the tests have run, and the program waits until those threads have ended.
class QtApplicationGoesFirst : public ::testing::Environment {
public:
    // The order matters: the pool lets its threads go only when the application is destroyed, so
    // waiting first would wait in vain. If no test made an application, the reset does nothing.
    void TearDown() override {
        qtApplication().reset();
        EXPECT_TRUE(testing::eventually([] { return !qtPoolThreadsLeft(); }, 30s))
            << "Qt's pool threads did not end";
    }
};
// Initialising this variable registers the environment before the tests are run. googletest then
// owns the object and deletes it, so nothing here may.
[[maybe_unused]] const ::testing::Environment* const qtApplicationGoesFirst =
    ::testing::AddGlobalTestEnvironment(new QtApplicationGoesFirst);

// Follows one backend through its whole life: no picture before the start, a full-size picture
// after it, one message when the cable goes, and silence after the stop.
TEST(ScreenCaptureBackend, ShowsTheTestbedPhoneViewOnlyAndStops) {
    ensureQtApplication();
    CaptureRun run;
    // Made without a script, so the testbed draws the phone's own screen, at the size its record
    // gives.
    auto source = std::make_shared<TestbedScreenCaptureSource>(run.home.path());
    auto backend = run.backend(source);
    std::uint64_t published = 0;
    auto watching = backend->frameFeed()->subscribe([&](const DeviceFrame&) { ++published; });
    EXPECT_EQ(run.failure(backend->screenshot()), ScreenCaptureBackend::noPictureYetText);
    std::vector<std::string> ends;
    backend->onEnd = [&](const std::string& message) { ends.push_back(message); };

    run.run(backend->start());
    EXPECT_TRUE(backend->hasFrame());
    const auto record = TestbedIPhoneRecord::load(run.home.path());
    EXPECT_EQ(backend->pictureSize(), (PictureSize{double(record->width), double(record->height)}));
    EXPECT_GT(published, 0u);
    RasterImage shot = run.run(backend->screenshot());
    ASSERT_EQ(shot.width, record->width);
    ASSERT_EQ(shot.height, record->height);
    // Samples every 97th row and every 13th column, which spreads over the whole screen without
    // reading each pixel.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < shot.height; y += 97) {
        for (int x = 0; x < shot.width; x += 13) {
            const std::uint8_t* p = shot.row(y) + x * 4;
            // Packs blue, green and red into one number and leaves out the fourth byte, so
            // differences in that byte do not count as colours. A pure red of 0xC8 becomes
            // 0xC80000.
            colours.insert(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16);
        }
    }
    EXPECT_GT(colours.size(), 4u) << "the phone's screen, not an empty picture";

    // Nothing to drive: no controller, no buttons, no reconnection, a cable.
    backend->press(HardwareButton::home);
    backend->focus();
    EXPECT_EQ(backend->controller(), nullptr);
    EXPECT_FALSE(backend->isReconnecting());
    EXPECT_EQ(backend->linkName(), "USB");

    source->unplug();
    // The end reaches onEnd by way of the main loop, so the loop has to run before `ends` can be
    // looked at.
    EXPECT_TRUE(run.main.runUntil([&] { return !ends.empty(); }, 10s));
    EXPECT_EQ(ends, std::vector<std::string>{std::string(ScreenCaptureStream::endedText)});

    run.run(backend->stop());
    source->unplug();
    // Runs whatever may have been posted, so that the check below means no message was sent and
    // not merely none delivered yet.
    run.main.poll();
    EXPECT_EQ(ends.size(), 1u) << "a stopped backend hears of no end";
    EXPECT_EQ(run.failure(backend->screenshot()), ScreenCaptureBackend::noPictureYetText);
    EXPECT_FALSE(backend->frameFeed()->current());
    // A second stop must succeed as well.
    run.run(backend->stop());
}

// Each case breaks the start at a different step: finding the device, opening its stream, or
// waiting for the first picture. Two devices of the same name count as not found, like none at
// all.
TEST(ScreenCaptureBackend, StartFailsWithThePersonsTexts) {
    struct Case {
        TestbedCaptureScript script;
        std::optional<std::string> shownName;
        bool unplugged = false;
        std::string text;
    };
    // Taken from a run that is gone again after this line. It fits the later runs because each
    // fresh home folder gets a phone of the same name.
    const std::string name = CaptureRun().name;
    const std::vector<Case> cases{
        {{}, "Other iPhone", false, ScreenCaptureBackend::notFoundText("Other iPhone")},
        {{.copies = 2}, std::nullopt, false, ScreenCaptureBackend::notFoundText(name)},
        {{}, std::nullopt, true, ScreenCaptureBackend::notFoundText(name)},
        {{.silent = true}, std::nullopt, false, ScreenCaptureBackend::unlockText(name)},
        {{.refusesConnection = true}, std::nullopt, false, std::string(ScreenCaptureStream::notOpenedText)},
        {{.inputFails = true},
         std::nullopt,
         false,
         std::string("other: ") + TestbedScreenCaptureSource::inputErrorText},
    };
    for (const auto& c : cases) {
        CaptureRun run;
        run.useVirtualClock = true;
        if (c.unplugged) {
            // The mere presence of this empty file tells the testbed that the phone is not plugged
            // in. The temporary stream creates and closes it before the backend starts.
            std::ofstream(run.home.path() / "unplugged");
        }
        auto source = run.source(c.script);
        auto backend = run.backend(source, c.shownName);
        std::vector<std::string> ends;
        backend->onEnd = [&](const std::string& message) { ends.push_back(message); };
        const auto began = run.virtualClock.now();
        EXPECT_EQ(run.failure(backend->start()), c.text);
        if (c.script.silent) {
            // The device shows on the first query, so no listing wait is mixed in and the whole 10
            // seconds belong to the wait for a picture.
            EXPECT_EQ(run.virtualClock.now() - began, 10s) << "a hundred checks 100 ms apart";
            // A stream left running would report this unplug to onEnd, so the empty list proves
            // that the failed start also stopped it.
            source->unplug();
            run.main.poll();
            EXPECT_TRUE(ends.empty()) << "the silent stream was stopped";
        }
    }
}

// Cancels the start in each of its two waits. A device that would show only on the 100th query
// keeps it in the listing, and one that shows at once but stays silent keeps it waiting for a
// picture.
TEST(ScreenCaptureBackend, ACancelledStartStopsTheStreamAndFailsAsCancelled) {
    for (const bool deviceShows : {false, true}) {
        CaptureRun run;
        run.useVirtualClock = true;
        auto source = run.source({.appearsOnQuery = deviceShows ? 1 : 100, .silent = true});
        auto backend = run.backend(source);
        std::vector<std::string> ends;
        backend->onEnd = [&](const std::string& message) { ends.push_back(message); };
        const auto began = run.virtualClock.now();
        // Started by hand and not through run(), because the test has to act while the start is
        // still under way.
        auto started = boost::asio::co_spawn(run.main.executor(), backend->start(), boost::asio::use_future);
        // The start must be asleep before the clock is moved. Time that passes before the first
        // sleep begins would not count towards it.
        run.main.runUntil([&] { return run.virtualClock.sleeperCount() > 0; }, 10s);
        run.virtualClock.advance(500ms);
        run.main.poll();
        backend->cancelStart();
        // The clock is not moved again after the cancel, so the start can finish only if
        // cancelling breaks off its sleep. One that slept on would run into the 10 second limit
        // here.
        ASSERT_TRUE(
            run.main.runUntil([&] { return started.wait_for(0s) == std::future_status::ready; }, 10s));
        EXPECT_THROW(started.get(), Cancelled) << deviceShows;
        EXPECT_EQ(run.virtualClock.now() - began, 500ms) << "no wait goes on after the cancel";
        source->unplug();
        run.main.poll();
        EXPECT_TRUE(ends.empty()) << "the stream was stopped";
    }
}

// Uses the live clock, since the source's delays pass in real time. Pictures numbered below 3 are
// 8 wide and the later ones 10.
TEST(ScreenCaptureBackend, AFirstPictureLateStillStartsAndSizeChangesAreCounted) {
    CaptureRun run;
    auto source = run.source({.firstPictureDelay = 300ms, .interval = 5ms, .draw = [](int number) {
                                  return numbered(number, number < 3 ? 8 : 10, 16);
                              }});
    auto backend = run.backend(source);
    const auto began = std::chrono::steady_clock::now();
    run.run(backend->start());
    // start() returns only once a picture is there, so the source's delay is the least it can
    // take.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_TRUE(run.main.runUntil([&] { return backend->pictureSize() == PictureSize{10, 16}; }, 10s));
    // Two more pictures of that size reach the backend before the count is read: the news of each
    // is posted before the next picture is published.
    const std::uint64_t sized = backend->frameFeed()->current()->number;
    EXPECT_TRUE(run.main.runUntil([&] { return backend->frameFeed()->current()->number >= sized + 3; }, 10s));
    run.main.poll();
    // The first size, 8 by 16, counts as one change and the step to 10 by 16 as the second. The
    // further pictures of 10 by 16 add none.
    EXPECT_EQ(backend->sizeChanges(), 2) << "pictures of an equal size change nothing";
    // The feed's picture reads back the pixels the device sent.
    auto current = backend->frameFeed()->current();
    ASSERT_TRUE(current && current->decoded());
    RasterImage shown = current->decoded()->image();
    ASSERT_EQ(shown.width, 10);
    ASSERT_EQ(shown.height, 16);
    // Byte 3 * 4 + 2 = 14 is the red of the pixel at x = 3, and byte 18 below is that of its right
    // neighbour. Exact values are compared, so the way through the feed may not alter a colour.
    EXPECT_EQ(shown.row(5)[3 * 4 + 2], 0xC8) << "red where the device drew it";
    EXPECT_EQ(shown.row(5)[4 * 4 + 2], 0) << "black beside it";
    run.run(backend->stop());
}

} // namespace
} // namespace obrisk
