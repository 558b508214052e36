// The link side of a mirrored phone: the starting bitrate per transport and hello, reconnections
// resuming the ladder's rung, the once-a-second steering with its slow mark and USB checks, and
// the person's quality mode.

#include "Devices/Android/Link/AgentLinkLoop.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace agentlinkloop_test {

using Strings = std::vector<std::string>;

// Bitrate (type 11) and maximum-size (type 6) messages as "bitrate N" and "maxSize N".
Strings described(const AgentLinkLoop::Messages& messages) {
    Strings lines;
    for (const auto& message : messages) {
        const std::uint32_t value = message[3] | (message[4] << 8) | (message[5] << 16) |
                                    (static_cast<std::uint32_t>(message[6]) << 24);
        lines.push_back((message[0] == 11  ? "bitrate "
                         : message[0] == 6 ? "maxSize "
                                           : "other ") +
                        std::to_string(value));
    }
    return lines;
}

AgentWire::Hello hello(std::uint32_t width, std::uint32_t height, std::uint16_t fps,
                       AgentWire::Codec codec = AgentWire::Codec::h264) {
    return {codec, width, height, 0, fps};
}

std::shared_ptr<const void> newSession() {
    return std::make_shared<int>(0);
}

LinkSample congestedSecond() {
    return {.bytes = 100'000, .frames = 30, .lagGrowthMs = 150, .queueDelayMs = 500, .lateFrames = 4};
}
LinkSample calmSecond() {
    return {.bytes = 100'000, .frames = 30};
}

TEST(AgentLinkLoop, FirstSessionStartsFromTheTransportAndTheHello) {
    struct Case {
        const char* name;
        std::optional<AdbLink> route;
        QualityMode mode;
        AgentWire::Hello hello;
        Strings sent;
        std::int64_t bitrate;
        int rung;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {"Wi-Fi in Auto",
         AdbLink::wifi,
         QualityMode::automatic,
         hello(864, 1920, 60),
         {"bitrate 8000000"},
         8'000'000,
         2,
         "Wi-Fi"},
        {"Wi-Fi with Low chosen",
         AdbLink::wifi,
         QualityMode::low,
         hello(864, 1920, 60),
         {"bitrate 5000000"},
         5'000'000,
         3,
         "Wi-Fi"},
        {"USB: the agent's own estimate",
         AdbLink::usb,
         QualityMode::automatic,
         hello(864, 1920, 60),
         {},
         12'441'600,
         1,
         "USB"},
        {"USB at one frame a second",
         AdbLink::usb,
         QualityMode::automatic,
         hello(720, 1280, 1),
         {},
         1'000'000,
         5,
         "USB"},
        {"no frame rate counts as one",
         AdbLink::usb,
         QualityMode::automatic,
         hello(3000, 3000, 0),
         {},
         1'125'000,
         5,
         "USB"},
        {"no route: USB",
         std::nullopt,
         QualityMode::automatic,
         hello(1080, 2400, 120),
         {},
         38'880'000,
         0,
         "USB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentLinkLoop loop;
        EXPECT_TRUE(loop.setQuality(c.mode).empty()) << "no ladder, nothing to send";
        loop.routeChosen(c.route);
        auto session = newSession();
        EXPECT_EQ(described(loop.sessionStarted(session, c.hello)), c.sent);
        EXPECT_EQ(loop.currentBitrate(), c.bitrate);
        ASSERT_TRUE(loop.quality());
        EXPECT_EQ(loop.quality()->rung(), c.rung);
        EXPECT_EQ(loop.state(), (AgentLinkState{c.link, c.bitrate, c.mode}));
        EXPECT_EQ(loop.liveCodec(), "H.264");
        EXPECT_TRUE(loop.sessionStarted(session, hello(1920, 864, 60)).empty())
            << "a later hello of the session";
    }
}

TEST(AgentLinkLoop, ReconnectionsResumeTheRungAndATransportChangeStartsAfresh) {
    AgentLinkLoop loop;
    loop.routeChosen(AdbLink::wifi);
    auto first = newSession();
    loop.sessionStarted(first, hello(864, 1920, 60));
    // Congestion steps the ladder down to its lowest rung, which also shrinks the picture.
    Strings steps;
    for (int second = 0; second < 40 && loop.quality()->rung() < AgentLinkQuality::lowestRung; ++second) {
        for (const auto& line : described(loop.tick(congestedSecond(), second).messages)) {
            steps.push_back(line);
        }
    }
    ASSERT_EQ(loop.quality()->rung(), AgentLinkQuality::lowestRung);
    EXPECT_EQ(steps.back(), "maxSize 960");
    EXPECT_TRUE(loop.qualityLowered());

    // The session ends; the next one (even one made where the first lived) resumes the rung.
    first.reset();
    auto second = newSession();
    EXPECT_EQ(described(loop.sessionStarted(second, hello(864, 1920, 60, AgentWire::Codec::hevc))),
              (Strings{"bitrate 1500000", "maxSize 960"}));
    EXPECT_EQ(loop.liveCodec(), "HEVC");

    // Choosing High leaves the lowest rung: full bitrate and the picture's size back.
    EXPECT_EQ(described(loop.setQuality(QualityMode::high)), (Strings{"bitrate 20000000", "maxSize 1920"}));
    EXPECT_FALSE(loop.qualityLowered());
    EXPECT_EQ(loop.state().mode, QualityMode::high);
    EXPECT_TRUE(loop.setQuality(QualityMode::high).empty());

    // A new transport forgets the ladder and the slow mark; the next session starts from the hello.
    loop.tick(congestedSecond(), 100);
    EXPECT_GT(loop.slowUntil(), 0);
    loop.routeChosen(AdbLink::wifi);
    EXPECT_TRUE(loop.quality()) << "the same transport keeps the ladder";
    loop.routeChosen(std::nullopt);
    EXPECT_EQ(loop.link(), AdbLink::wifi) << "no route keeps a known link";
    loop.routeChosen(AdbLink::usb);
    EXPECT_FALSE(loop.quality());
    EXPECT_EQ(loop.slowUntil(), 0);
    EXPECT_TRUE(loop.sessionStarted(newSession(), hello(864, 1920, 60)).empty());
    EXPECT_EQ(loop.currentBitrate(), 12'441'600);
    EXPECT_EQ(loop.quality()->mode(), QualityMode::high) << "the chosen mode carries over";
}

TEST(AgentLinkLoop, TicksMarkASlowLinkAndAskForUSBEveryThirdSecond) {
    struct Case {
        const char* name;
        LinkSample sample;
        bool slow;
    };
    const Case cases[] = {
        {"lag growing", {.bytes = 10, .lagGrowthMs = 121}, true},
        {"lag growing at the limit", {.bytes = 10, .lagGrowthMs = 120}, false},
        {"queue", {.bytes = 10, .queueDelayMs = 401}, true},
        {"late frames", {.bytes = 10, .lateFrames = 3}, true},
        {"two late frames", {.bytes = 10, .lateFrames = 2}, false},
        {"no bytes, however it reads",
         {.bytes = 0, .lagGrowthMs = 900, .queueDelayMs = 900, .lateFrames = 9},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentLinkLoop loop;
        loop.tick(c.sample, 50);
        EXPECT_EQ(loop.slowUntil(), c.slow ? 60 : 0);
    }

    AgentLinkLoop loop;
    loop.routeChosen(AdbLink::wifi);
    std::vector<bool> checks;
    for (int second = 1; second <= 9; ++second) {
        checks.push_back(loop.tick(calmSecond(), second).checkUsb);
    }
    EXPECT_EQ(checks, (std::vector<bool>{false, false, true, false, false, true, false, false, true}));
    // Three positive checks in a row switch; a negative one starts the count again.
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_FALSE(loop.usbChecked(false));
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_TRUE(loop.usbChecked(true));
    EXPECT_EQ(loop.usbCount(), 0);

    // A loop over a reconnected session counts afresh: two ticks and two positive checks of the
    // loop before do not bring its first check or the switch nearer.
    loop.tick(calmSecond(), 10);
    loop.tick(calmSecond(), 11);
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_FALSE(loop.usbChecked(true));
    loop.loopStarted();
    EXPECT_FALSE(loop.tick(calmSecond(), 12).checkUsb);
    EXPECT_FALSE(loop.tick(calmSecond(), 13).checkUsb);
    EXPECT_TRUE(loop.tick(calmSecond(), 14).checkUsb);
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_FALSE(loop.usbChecked(true));
    EXPECT_TRUE(loop.usbChecked(true));
}

TEST(AgentLinkLoop, BackToAutoSendsNothingAndKeepsTheRung) {
    AgentLinkLoop loop;
    loop.routeChosen(AdbLink::wifi);
    loop.sessionStarted(newSession(), hello(864, 1920, 60));
    EXPECT_EQ(described(loop.setQuality(QualityMode::high)), (Strings{"bitrate 20000000"}));
    EXPECT_TRUE(loop.setQuality(QualityMode::automatic).empty());
    EXPECT_EQ(loop.quality()->rung(), 0);
    EXPECT_EQ(loop.state(), (AgentLinkState{"Wi-Fi", 20'000'000, QualityMode::automatic}));
}

} // namespace agentlinkloop_test
} // namespace obrisk
