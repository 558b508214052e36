// The connection handle between the Android controller and a live agent session: it forwards the
// controller's calls to whichever session's lane is live and answers at once between sessions.

#include "Devices/Android/Link/AndroidAgentConnection.h"
#include "RunStep.h"

#include "ControlOutcome.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using testing::controlFailure;

struct RecordingFingers final : TouchSink {
    std::vector<std::string> calls;
    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override {
        calls.push_back("dispatch " + std::to_string(static_cast<int>(action)) + " " +
                        std::to_string(pointer) + " " + std::to_string(x) + " " + std::to_string(y));
        afterDispatch();
    }
    void cancelAll() override { calls.push_back("cancelAll"); }
    boost::asio::awaitable<void> flush(std::stop_token) override {
        calls.push_back("flush");
        co_return;
    }
};

struct RecordingLane final : AndroidLane {
    std::shared_ptr<RecordingFingers> touches = std::make_shared<RecordingFingers>();
    std::vector<std::string> calls;
    std::shared_ptr<TouchSink> fingers() override { return touches; }
    boost::asio::awaitable<RasterImage> frame(std::optional<int>, std::stop_token) override {
        calls.push_back("frame");
        co_return RasterImage::filled(2, 3);
    }
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions) override {
        calls.push_back("readText");
        co_return ControlOCRResult("dec:1", {}, false);
    }
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override { co_return "dec:7"; }
    boost::asio::awaitable<void> startRecording(std::filesystem::path file) override {
        calls.push_back("start " + file.string());
        co_return;
    }
    boost::asio::awaitable<std::filesystem::path> stopRecording() override { co_return "/tmp/clip.mp4"; }
    boost::asio::awaitable<void> setLocation(double latitude, double longitude, std::stop_token) override {
        calls.push_back("location " + std::to_string(latitude) + " " + std::to_string(longitude));
        co_return;
    }
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override {
        co_return "The location provider stayed on.";
    }
};

template <class T>
std::optional<ControlError> awaitFailure(boost::asio::awaitable<T> call) {
    return controlFailure([&] { testing::runStep(std::move(call)); });
}

TEST(AndroidAgentConnection, BetweenSessionsMediaCallsFailAtOnceAndQueriesAnswerNone) {
    auto connection = std::make_shared<AndroidAgentConnection>();
    const ControlError reconnecting = ControlError::unavailable("The Android stream is reconnecting.");
    EXPECT_EQ(awaitFailure(connection->frame(std::nullopt)), reconnecting);
    EXPECT_EQ(awaitFailure(connection->readText({})), reconnecting);
    EXPECT_EQ(awaitFailure(connection->startRecording("/tmp/a.mp4")), reconnecting);
    EXPECT_EQ(awaitFailure(connection->stopRecording()), reconnecting);
    EXPECT_EQ(awaitFailure(connection->setLocation(1, 2)), reconnecting);
    EXPECT_EQ(awaitFailure(connection->fingers()->flush()), reconnecting);
    EXPECT_EQ(testing::runStep(connection->frameIdentity()), std::nullopt);
    EXPECT_EQ(testing::runStep(connection->restoreLocation()), std::nullopt);
    bool completed = false;
    connection->fingers()->dispatch(TouchSink::TouchAction::down, 0, 0.5, 0.5, [&] { completed = true; });
    connection->fingers()->cancelAll();
    EXPECT_FALSE(completed) << "a touch with nowhere to go is dropped, its completion not run";
}

TEST(AndroidAgentConnection, ForwardsToTheLiveLaneAndFollowsTheNextSession) {
    auto connection = std::make_shared<AndroidAgentConnection>();
    auto first = std::make_shared<RecordingLane>();
    connection->setCurrent(first);
    EXPECT_EQ(testing::runStep(connection->frame(100)).width, 2);
    EXPECT_EQ(testing::runStep(connection->readText({})).frameID, "dec:1");
    EXPECT_EQ(testing::runStep(connection->frameIdentity()), "dec:7");
    testing::runStep(connection->startRecording("/tmp/a.mp4"));
    EXPECT_EQ(testing::runStep(connection->stopRecording()), "/tmp/clip.mp4");
    testing::runStep(connection->setLocation(1.5, -2.5));
    EXPECT_EQ(testing::runStep(connection->restoreLocation()), "The location provider stayed on.");
    bool completed = false;
    connection->fingers()->dispatch(TouchSink::TouchAction::move, 1, 0.25, 0.75, [&] { completed = true; });
    connection->fingers()->cancelAll();
    testing::runStep(connection->fingers()->flush());
    EXPECT_TRUE(completed);
    EXPECT_EQ(first->calls, (std::vector<std::string>{"frame", "readText", "start /tmp/a.mp4",
                                                      "location 1.500000 -2.500000"}));
    EXPECT_EQ(first->touches->calls,
              (std::vector<std::string>{"dispatch 2 1 0.250000 0.750000", "cancelAll", "flush"}));

    connection->setCurrent(nullptr);
    EXPECT_TRUE(awaitFailure(connection->frame(std::nullopt)));
    auto second = std::make_shared<RecordingLane>();
    connection->setCurrent(second);
    testing::runStep(connection->frame(std::nullopt));
    EXPECT_EQ(second->calls, std::vector<std::string>{"frame"}) << "the same handle reaches the new lane";
    EXPECT_EQ(first->calls.size(), 4u);
}

} // namespace
} // namespace obrisk
