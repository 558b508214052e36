// The person's scrolling and keys over a bridged iPhone's picture, as the messages the bridge gets.
#include "Devices/iPhone/Stream/IPhoneInputView.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace obrisk {
namespace {

// One message taken apart. Fields that its type does not carry keep their defaults, and -1 stands
// outside the valid range of actions and fractions.
struct Sent {
    std::uint8_t type = 0;
    int action = -1;
    double x = -1; // fractions, for touches
    double y = -1;
    std::uint32_t code = 0; // the usage, for keys
    std::uint32_t meta = 0;
    std::string text;
};

// An input view wired to the test: messages are decoded into a list and delayed lifts are kept
// instead of timed, so a test decides when they run. The callbacks hold a pointer to this object,
// so it must not be copied or moved.
struct InputRun {
    IPhoneInputView input;
    std::vector<Sent> sent;
    std::vector<std::function<void()>> lifts; // scheduled, run by the test

    InputRun() {
        // A picture of 300 by 650 at the origin, so the point 150, 325 is one half in both
        // directions.
        input.screenRect = [] { return std::optional(ShellRect{0, 0, 300, 650}); };
        input.send = [this](AgentWire::Bytes message) {
            Sent out{.type = message[0]};
            // The body starts after a three-byte header.
            const std::uint8_t* body = message.data() + 3;
            if (out.type == 1) {
                out.action = body[0];
                // Coordinates travel as 16-bit fractions of the picture. One step is about
                // 0.000015, which is why the tests compare with a tolerance of 1e-4.
                out.x = AgentWire::getU16(body + 2) / 65535.0;
                out.y = AgentWire::getU16(body + 4) / 65535.0;
            } else if (out.type == 3) {
                out.action = body[0];
                out.code = AgentWire::getU32(body + 1);
                out.meta = AgentWire::getU32(body + 5);
            } else if (out.type == 4) {
                out.text.assign(reinterpret_cast<const char*>(body), message.size() - 3);
            }
            sent.push_back(out);
        };
        input.scheduleLift = [this](std::chrono::milliseconds delay, std::function<void()> lift) {
            EXPECT_EQ(delay, IPhoneInputView::liftDelay);
            lifts.push_back(std::move(lift));
        };
    }
};

using Phase = InputView::ScrollPhase;
constexpr int down = 0, up = 1, move = 2;

TEST(IPhoneInputView, AWheelNotchDragsOneFingerByFourPercentOfThePictureHeight) {
    InputRun run;
    // One line is 4 percent of 650, or 26 points: 325 - 26 = 299, and 299 / 650 = 0.46. Sideways
    // the same 26 points are a larger fraction, 26 / 300 = 0.087.
    run.input.scrollWheel({150, 325}, 0, -1, false, Phase::none);
    ASSERT_EQ(run.sent.size(), 2u) << "the first step presses and moves in one event";
    EXPECT_EQ(run.sent[0].action, down);
    EXPECT_NEAR(run.sent[0].y, 0.5, 1e-4);
    EXPECT_EQ(run.sent[1].action, move);
    EXPECT_NEAR(run.sent[1].y, 0.46, 1e-4);
    run.input.scrollWheel({150, 325}, 1, 0, false, Phase::none);
    EXPECT_NEAR(run.sent[2].x, 0.5 + 0.04 * 650 / 300, 1e-4) << "sideways, a line is the same distance";

    // Only the newest scheduled lift ends the drag, at its last point.
    run.lifts.front()();
    // The first lift went stale when the second scroll scheduled its own; running it sends
    // nothing.
    EXPECT_EQ(run.sent.size(), 3u);
    run.lifts.back()();
    ASSERT_EQ(run.sent.size(), 4u);
    EXPECT_EQ(run.sent[3].action, up);
    EXPECT_NEAR(run.sent[3].y, 0.46, 1e-4);
    EXPECT_FALSE(run.input.scrollPoint());
}

TEST(IPhoneInputView, ADragStartsInsideTheEdgesAndLiftsBeforeItWouldLeaveThePicture) {
    InputRun run;
    // The start is pulled inside to 0.05 and 0.95, so the drag does not begin on the picture's
    // edge.
    run.input.scrollWheel({0, 650}, 0, -30, true, Phase::began); // a trackpad at the very corner
    EXPECT_NEAR(run.sent[0].x, 0.05, 1e-4);
    EXPECT_NEAR(run.sent[0].y, 0.95, 1e-4);
    run.input.scrollWheel({0, 650}, 0, 500, true, Phase::changed); // past 0.98
    EXPECT_EQ(run.sent.back().action, up);
    EXPECT_NEAR(run.sent.back().y, run.sent[1].y, 1e-4) << "lifted at the last point inside";
    // Neither momentum nor a point beyond the 300-point width may press the finger again after the
    // lift, so the count has to stay here.
    const std::size_t lifted = run.sent.size();
    run.input.scrollWheel({150, 325}, 0, -5, true, Phase::momentum);
    run.input.scrollWheel({400, 325}, 0, -5, true, Phase::changed); // outside the picture: no new drag
    EXPECT_EQ(run.sent.size(), lifted);
    run.input.scrollWheel({150, 325}, 0, -5, true, Phase::changed);
    EXPECT_EQ(run.sent[lifted].action, down) << "the next scroll starts a new drag";
    // The end of a gesture lifts at once, without waiting for a scheduled lift.
    run.input.scrollWheel({150, 325}, 0, 0, true, Phase::ended);
    EXPECT_EQ(run.sent.back().action, up);
}

// Five presses give three messages. A key with a known usage goes as a key even when it also has
// text, as Return does with its "\r"; 0x28 and 0x50 are the USB HID usages of Return and Left.
TEST(IPhoneInputView, EditingKeysGoAsUsagesAndCharactersAsText) {
    InputRun run;
    EXPECT_FALSE(run.input.acceptsSecondFinger());
    run.input.keyDown(66, "\r", false); // Return
    run.input.keyDown(21, "", false); // Left
    run.input.keyDown(std::nullopt, "a", false);
    run.input.keyDown(std::nullopt, "a", true); // a command combination stays with the window
    run.input.keyDown(122, "", false); // Home: the bridge has no usage for it
    ASSERT_EQ(run.sent.size(), 3u);
    EXPECT_EQ(run.sent[0].type, 3);
    EXPECT_EQ(run.sent[0].action, 0);
    EXPECT_EQ(run.sent[0].code, 0x28u);
    EXPECT_EQ(run.sent[0].meta, 1u);
    EXPECT_EQ(run.sent[1].code, 0x50u);
    EXPECT_EQ(run.sent[2].text, "a");
}

} // namespace
} // namespace obrisk
