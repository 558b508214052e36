// The video reader on a live agent of the test phone: its stream shown picture by picture, a
// turn of the screen as a new stream, and the end when the agent shuts down.

#include "AndroidPhone/AgentHarness.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Common/Metrics.h"
#include "VideoFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace obrisk::testing;

TEST(AgentVideoLive, ShowsTheAgentsStreamAndFollowsATurn) {
    const std::string sid = uniqueSid("reader");
    AgentProcess agent({sid + ":1920:30:96,192,0"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    int video = connectAbstract("obrisk_" + sid + "_video");
    int control = connectAbstract("obrisk_" + sid + "_control");
    ASSERT_GE(video, 0);
    ASSERT_GE(control, 0);

    auto shown = std::make_shared<videofixture::DisplayLog>();
    Metrics metrics{std::nullopt};
    auto send = [control](const Bytes& bytes) {
        ASSERT_EQ(::write(control, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    auto reader = AgentVideoReader::make({
        .video = video,
        .send = send,
        .frames = shown->feed,
        .onHello =
            [shown](const AgentWire::Hello& hello) {
                shown->add("hello " + std::to_string(hello.width) + "x" + std::to_string(hello.height));
            },
        .onEnd = [shown](const std::string& text) { shown->add("end " + text); },
        .ended = [shown] { shown->add("ended"); },
        .metrics = &metrics,
    });
    reader->start();
    ASSERT_TRUE(shown->waitForCount("show 96x192", 3));
    EXPECT_GT(reader->frameCount(), 0);
    auto latest = reader->decodedBuffer();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->picture->width(), 96);
    EXPECT_GT(reader->meter().drain().frames, 0);

    send(frame(static_cast<std::uint8_t>(AgentWire::Type::rotation), Bytes{90, 0}));
    ASSERT_TRUE(shown->waitForCount("show 192x96", 2));
    send(AgentWire::shutdown());
    ASSERT_TRUE(shown->waitForCount("ended", 1));
    EXPECT_THAT(agent.linesToSessionEnd(), ::testing::ElementsAre("obrisk-test exit 0"));

    std::vector<std::string> events;
    {
        std::lock_guard lock(shown->mutex);
        events = shown->events;
    }
    auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    EXPECT_EQ(events.front(), "hello 96x192");
    EXPECT_LT(at("flush"), at("hello 192x96"));
    EXPECT_LT(at("hello 192x96"), at("show 192x96"));
    EXPECT_EQ(std::count(events.begin(), events.end(), "ended"), 1);
    EXPECT_EQ(events[events.size() - 2], "end The Android agent disconnected.");
    reader.reset();
    ::close(video);
    ::close(control);
}

} // namespace
} // namespace obrisk
