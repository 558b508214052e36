#include "DeviceControl/Screen/FrameOCR.h"

#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

// A recognizer that reports one observation naming the picture's width, so each answer shows which
// picture and settings it came from, and counts its calls.
struct CountingRecognizer : TextRecognizer {
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    std::vector<TextObservation> extra;
    RecognitionSettings lastSettings;

    std::vector<TextObservation> recognize(const RasterImage& picture,
                                           const RecognitionSettings& settings) override {
        ++calls;
        lastSettings = settings;
        if (fail) {
            throw RecognitionFailure("engine down");
        }
        std::vector<TextObservation> found = extra;
        found.push_back({TextCandidate{"w" + std::to_string(picture.width), 0.5}, 0.1, 0.9, 0.2, 0.05});
        return found;
    }
};

// A device whose newest frame and captured frame the test sets; counts the pictures taken.
struct FakeScreen {
    std::string newest = "f1";
    std::optional<std::string> captured; // when set, the snapshot reports this frame instead
    int width = 100;
    std::atomic<int> snapshots{0};
    bool failNewest = false;
    bool failSnapshot = false;

    FrameOCR::NewestFrame newestFrame() {
        return [this] {
            if (failNewest) {
                throw std::runtime_error("no frame yet");
            }
            return newest;
        };
    }
    FrameOCR::TakeSnapshot snapshot() {
        return [this] {
            if (failSnapshot) {
                throw std::runtime_error("screen gone");
            }
            ++snapshots;
            return FrameOCR::Snapshot{captured.value_or(newest), RasterImage::filled(width, 50)};
        };
    }
};

struct FrameOCRTest : ::testing::Test {
    CountingRecognizer* recognizer = nullptr;
    std::unique_ptr<FrameOCR> ocr;
    FakeScreen screen;

    void SetUp() override {
        auto owned = std::make_unique<CountingRecognizer>();
        recognizer = owned.get();
        ocr = std::make_unique<FrameOCR>(std::move(owned));
    }

    ControlOCRResult read(ControlOCROptions options = {}) {
        return runToEnd(ocr->read(options, screen.newestFrame(), screen.snapshot()));
    }

    // The error text of a read that must fail.
    std::string failure(ControlOCROptions options = {}) {
        try {
            read(options);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

ControlOCROptions optionsWithEdge(std::int64_t edge) {
    ControlOCROptions options;
    options.maxEdge = edge;
    return options;
}

TEST_F(FrameOCRTest, AnUnchangedFrameIsAnsweredFromTheCacheOncePerOptionSet) {
    ControlOCROptions fast;
    ControlOCROptions accurate{.accurate = true};

    ControlOCRResult first = read(fast);
    EXPECT_FALSE(first.cached);
    EXPECT_EQ(first.frameID, "f1");
    ControlOCRResult again = read(fast);
    EXPECT_TRUE(again.cached);
    EXPECT_EQ(again.blocks, first.blocks);
    EXPECT_EQ(again.postdatesInput, first.postdatesInput);
    EXPECT_EQ(recognizer->calls, 1);
    EXPECT_EQ(screen.snapshots, 1);

    // Another option set is recognised once too, and both answers stay.
    EXPECT_FALSE(read(accurate).cached);
    EXPECT_TRUE(read(accurate).cached);
    EXPECT_TRUE(read(fast).cached);
    EXPECT_EQ(recognizer->calls, 2);

    // A new frame is read again, and storing its answer drops the old frame's answers.
    screen.newest = "f2";
    screen.width = 200;
    ControlOCRResult fresh = read(fast);
    EXPECT_FALSE(fresh.cached);
    EXPECT_EQ(fresh.frameID, "f2");
    EXPECT_EQ(fresh.blocks.at(0).text, "w200");
    EXPECT_FALSE(read(accurate).cached);
    EXPECT_EQ(recognizer->calls, 4);
}

TEST_F(FrameOCRTest, ANinthOptionSetEmptiesTheCacheFirst) {
    for (std::int64_t edge = 1; edge <= 9; ++edge) {
        EXPECT_FALSE(read(optionsWithEdge(edge)).cached) << edge;
    }
    EXPECT_TRUE(read(optionsWithEdge(9)).cached);
    EXPECT_FALSE(read(optionsWithEdge(1)).cached) << "the first eight went with the ninth";
    EXPECT_TRUE(read(optionsWithEdge(9)).cached);
    EXPECT_EQ(recognizer->calls, 10);
}

TEST_F(FrameOCRTest, TheCacheHoldsTheCapturedFrameNotTheNewestAskedFor) {
    // A newer frame arrived between the two callbacks: the answer belongs to the frame captured.
    screen.captured = "f2";
    EXPECT_EQ(read().frameID, "f2");
    screen.captured.reset();
    EXPECT_FALSE(read().cached) << "newest f1 is not the cached f2";
    screen.newest = "f2";
    screen.captured = "f2";
    EXPECT_FALSE(read().cached) << "the f1 answer replaced the f2 one";
    EXPECT_TRUE(read().cached);
}

TEST_F(FrameOCRTest, AFailedReadLeavesTheCacheAsItWas) {
    read();
    screen.newest = "f2";

    screen.failNewest = true;
    EXPECT_EQ(failure(), "no frame yet");
    screen.failNewest = false;
    screen.failSnapshot = true;
    EXPECT_EQ(failure(), "screen gone");
    screen.failSnapshot = false;
    recognizer->fail = true;
    EXPECT_EQ(failure(), "engine down");
    recognizer->fail = false;

    screen.newest = "f1";
    EXPECT_TRUE(read().cached) << "the first frame's answer survived the failures";
    EXPECT_EQ(screen.snapshots, 2);
}

TEST_F(FrameOCRTest, NoTextFoundIsAnAnswerLikeAnyOther) {
    struct Blank : TextRecognizer {
        std::vector<TextObservation> recognize(const RasterImage&, const RecognitionSettings&) override {
            return {TextObservation{std::nullopt, 0, 0, 1, 1}};
        }
    };
    FrameOCR blank(std::make_unique<Blank>());
    ControlOCRResult result = runToEnd(blank.read({}, screen.newestFrame(), screen.snapshot()));
    EXPECT_TRUE(result.blocks.empty());
    EXPECT_TRUE(runToEnd(blank.read({}, screen.newestFrame(), screen.snapshot())).cached);
}

TEST_F(FrameOCRTest, ObservationsBecomeBlocksInReadingOrderWithoutTheEmptyOnes) {
    recognizer->extra = {
        {TextCandidate{"lower", 0.8}, 0.1, 0.5, 0.3, 0.05},
        {std::nullopt, 0.1, 0.2, 0.3, 0.05},
        {TextCandidate{"upper", 0.7}, 0.1, 0.2, 0.3, 0.05},
    };
    ControlOCRResult result = read();
    ASSERT_EQ(result.blocks.size(), 3u);
    EXPECT_EQ(result.blocks[0].text, "upper");
    EXPECT_EQ(result.blocks[0].box, (UnitRect{0.1, 0.2, 0.3, 0.05}));
    EXPECT_DOUBLE_EQ(result.blocks[0].confidence, 0.7);
    EXPECT_EQ(result.blocks[1].text, "lower");
    EXPECT_EQ(result.blocks[2].text, "w100");
    EXPECT_TRUE(result.postdatesInput);

    std::vector<ControlTextBlock> inOrder = FrameOCR::blocks(recognizer->extra);
    ASSERT_EQ(inOrder.size(), 2u);
    EXPECT_EQ(inOrder[0].text, "lower") << "the recognizer's order before sorting";
}

TEST(FrameOCRSettings, MaxEdgeScalesTheLongestEdgeDownOnly) {
    struct Case {
        std::optional<std::int64_t> maxEdge;
        int width;
        int height;
        double scale;
    } cases[] = {
        {std::nullopt, 600, 1200, 1},    {0, 600, 1200, 1},     {-5, 600, 1200, 1},
        {300, 600, 1200, 0.25},          {300, 200, 100, 1},    {300, 300, 120, 1},
        {960, 1170, 2532, 960.0 / 2532}, {1, 40, 10, 1.0 / 40},
    };
    for (const Case& c : cases) {
        ControlOCROptions options;
        options.maxEdge = c.maxEdge;
        EXPECT_DOUBLE_EQ(FrameOCR::settings(options, c.width, c.height).scale, c.scale)
            << c.maxEdge.value_or(-1) << " on " << c.width << "x" << c.height;
    }
    ControlOCROptions accurate{.accurate = true, .detectLanguage = true};
    RecognitionSettings settings = FrameOCR::settings(accurate, 10, 10);
    EXPECT_EQ(settings.level, RecognitionLevel::accurate);
    EXPECT_TRUE(settings.detectLanguage);
    EXPECT_EQ(FrameOCR::settings({}, 10, 10).level, RecognitionLevel::fast);
    EXPECT_FALSE(FrameOCR::settings({}, 10, 10).detectLanguage);
}

TEST_F(FrameOCRTest, ReadsRunOneAtATimeOffTheCallersThreadInArrivalOrder) {
    // The first read's picture waits a while for the second read to start; on a serial queue it
    // never does.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::set<std::thread::id> callbackThreads;
    bool overlapped = false;

    auto newest = [&](std::string id) -> FrameOCR::NewestFrame {
        return [&, id] {
            std::lock_guard lock(mutex);
            calls.push_back("newest " + id);
            callbackThreads.insert(std::this_thread::get_id());
            changed.notify_all();
            return id;
        };
    };
    auto snapshot = [&](std::string id) -> FrameOCR::TakeSnapshot {
        return [&, id] {
            std::unique_lock lock(mutex);
            calls.push_back("snapshot " + id);
            callbackThreads.insert(std::this_thread::get_id());
            if (id == "a") {
                overlapped = changed.wait_for(lock, std::chrono::milliseconds(300),
                                              [&] { return calls.back() == "newest b"; });
            }
            return FrameOCR::Snapshot{id, RasterImage::filled(10, 10)};
        };
    };

    boost::asio::io_context io;
    auto first =
        boost::asio::co_spawn(io, ocr->read({}, newest("a"), snapshot("a")), boost::asio::use_future);
    auto second =
        boost::asio::co_spawn(io, ocr->read({}, newest("b"), snapshot("b")), boost::asio::use_future);
    std::thread::id ioThread;
    std::thread caller([&] {
        ioThread = std::this_thread::get_id();
        io.run();
    });
    caller.join();

    EXPECT_EQ(first.get().frameID, "a");
    EXPECT_EQ(second.get().frameID, "b");
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(calls, (std::vector<std::string>{"newest a", "snapshot a", "newest b", "snapshot b"}));
    EXPECT_EQ(callbackThreads.size(), 1u);
    EXPECT_EQ(callbackThreads.count(ioThread), 0u);
}

} // namespace
} // namespace obrisk
