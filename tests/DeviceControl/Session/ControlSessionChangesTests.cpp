/*
 * Runs device-changing tools through a session over the scripted fake, whose durations and
 * failures are set before the calls they affect. The tests then compare the reply or error text,
 * the device time on the latest meter and the fake's action log. Later checks build on state left
 * by earlier calls, so the order within a test matters.
 */
#include "AgentFake.h"

#include <gtest/gtest.h>

#include <chrono>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

class ChangesTest : public testing::AgentSessionFixture {
protected:
    ChangesTest() : AgentSessionFixture(ControlDeviceKind::emulator) { }
};

TEST_F(ChangesTest, ChangesActUnderTheGateAndMeterTheirDeviceTime) {
    // The duration is keyed by the operation together with its detail, so it applies to this URL,
    // and the meter must report the same 40ms.
    fake->takes["openURL myapp://item?id=7"] = 40ms;
    auto future = startCall("device_open_url", {{"url", "myapp://item?id=7"}});
    ControlReply reply = finish(future);
    EXPECT_EQ(reply.json, JSONValue::object({{"opened", "myapp://item?id=7"}}));
    EXPECT_TRUE(reply.binary.empty());
    EXPECT_EQ(meters.back().device(), 40ms);

    // A refusal is the controller's, and its time still counts.
    fake->takes["setAppearance light"] = 25ms;
    fake->failAlways("setAppearance light", ControlError::failed("appearance service gone"));
    EXPECT_EQ(call("device_appearance", {{"appearance", "dark"}}).json,
              JSONValue::object({{"appearance", "dark"}}));
    EXPECT_EQ(failure("device_appearance", {{"appearance", "light"}}), "failed: appearance service gone");
    EXPECT_EQ(meters.back().device(), 25ms);
    // The failed switch to light does not overwrite what the session remembers: dark, from the
    // earlier successful call, remains.
    EXPECT_EQ(session->strandState().appliedSettings.at("appearance"), JSONValue("dark"));

    // What the controller lacks is refused in its words, at once.
    EXPECT_EQ(failure("device_location", {{"latitude", 90}, {"longitude", 0}}),
              "unsupported: emulator has no location yet.");
    EXPECT_EQ(meters.back().device(), 0ns);
}

TEST_F(ChangesTest, BadArgumentsAndUnknownNamesNeverReachTheDevice) {
    EXPECT_EQ(failure("device_frobnicate"), "unknownMethod: device_frobnicate is not a tool.");
    EXPECT_EQ(failure("device_install", {{"path", "relative.apk"}}),
              "invalidParams: path must be an absolute path.");
    EXPECT_EQ(failure("device_install", {{"path", "/tmp/a.apk"}, {"settlePollMs", 5}}),
              "invalidParams: settlePollMs must be a whole number from 10 to 5000.");
    // Three refused calls come before this, so an empty log shows that arguments are checked
    // before the controller is asked.
    EXPECT_TRUE(fake->actions().empty());
    EXPECT_EQ(call("device_install", {{"path", "/tmp/a.apk"}}).json,
              JSONValue::object({{"installed", "/tmp/a.apk"}}));
    EXPECT_EQ(fake->actions(), std::vector<std::string>{"install"});
}

} // namespace
} // namespace obrisk
