#include "Devices/Simulator/Input/SimInputView.h"
#include "Devices/Simulator/Input/SimKeyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

// Records what reaches the input, running each after-dispatch step at once as the queue would.
struct RecordingInput : SimInputSink {
    struct Touch {
        SimHID::Phase phase;
        double x, y;
        std::optional<SimHID::Point> second;
    };
    std::vector<Touch> touches;
    std::vector<std::string> keys; // "+225", "-4", ...
    std::vector<double> crowns;
    bool direct = true;
    TouchFeedbackLog feedback;

    void touch(SimHID::Phase phase, double x, double y, std::optional<SimHID::Point> second,
               SimHID::AfterDispatch afterDispatch) override {
        touches.push_back({phase, x, y, second});
        if (afterDispatch) {
            afterDispatch();
        }
    }
    void usage(std::uint32_t page, std::uint32_t usage, bool isDown) override {
        EXPECT_EQ(page, SimKeyboard::keyboardPage);
        keys.push_back((isDown ? "+" : "-") + std::to_string(usage));
    }
    void crown(double delta, int pieces) override {
        EXPECT_EQ(pieces, 1);
        crowns.push_back(delta);
    }
    bool usesDTUHID() const override { return direct; }
    TouchFeedback& touchFeedback() override { return feedback; }
};

struct SimInputViewTest : ::testing::Test {
    std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
    SimInputView view;
    ControlOrientation shown = ControlOrientation::portrait;
    int touchDowns = 0;
    int skipped = 0;

    SimInputViewTest() {
        view.hid = input;
        view.orientation = [this] { return shown; };
        view.onTouchDown = [this] { ++touchDowns; };
        view.onSkippedText = [this] { ++skipped; };
    }
};

TEST_F(SimInputViewTest, PointsAreMappedIntoThePortraitScreen) {
    const std::pair<ControlOrientation, SimHID::Point> cases[] = {
        {ControlOrientation::portrait, {0.25, 0.5}},
        {ControlOrientation::landscapeLeft, {0.5, 0.25}},
        {ControlOrientation::portraitUpsideDown, {0.75, 0.5}},
        {ControlOrientation::landscapeRight, {0.5, 0.75}},
    };
    for (auto [orientation, expected] : cases) {
        shown = orientation;
        view.sendTouch(SimInputView::Action::down, 0.25, 0.5);
        EXPECT_DOUBLE_EQ(input->touches.back().x, expected.x);
        EXPECT_DOUBLE_EQ(input->touches.back().y, expected.y);
    }
    EXPECT_EQ(touchDowns, 4);
}

TEST_F(SimInputViewTest, ACancelLiftsAtTheLastPointAndFeedbackKeepsTheShownPoint) {
    shown = ControlOrientation::landscapeRight;
    view.sendTouch(SimInputView::Action::down, 0.1, 0.2);
    view.sendTouch(SimInputView::Action::move, 0.3, 0.4);
    view.sendTouch(SimInputView::Action::cancel, 0.9, 0.9);
    ASSERT_EQ(input->touches.size(), 3U);
    EXPECT_EQ(input->touches[2].phase, SimHID::Phase::up);
    EXPECT_DOUBLE_EQ(input->touches[2].x, 0.4); // (y, 1 - x) of the move
    EXPECT_DOUBLE_EQ(input->touches[2].y, 0.7);
    std::vector<TouchFeedbackLog::Entry> expected = {
        {TouchPhase::down, TouchSource::human, 0, 0.1, 0.2},
        {TouchPhase::move, TouchSource::human, 0, 0.3, 0.4},
        {TouchPhase::cancel, TouchSource::human, 0, 0.9, 0.9},
    };
    EXPECT_EQ(input->feedback.entries(), expected);
    // After the lift no generation is held: a stray move records nothing.
    view.sendTouch(SimInputView::Action::move, 0.5, 0.5);
    EXPECT_EQ(input->feedback.entries().size(), 3U);
}

TEST_F(SimInputViewTest, FingerPairsRecordBothFingersEvenAsTheyLift) {
    view.sendFingers(SimInputView::Action::down, {0.4, 0.5}, {0.6, 0.5});
    view.sendFingers(SimInputView::Action::up, {0.4, 0.5}, {0.6, 0.5});
    ASSERT_EQ(input->touches.size(), 2U);
    EXPECT_TRUE(input->touches[0].second);
    auto entries = input->feedback.entries();
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[2].pointer, 1);
    EXPECT_EQ(entries[3].pointer, 0);
    EXPECT_TRUE(view.acceptsSecondFinger());
    input->direct = false;
    EXPECT_FALSE(view.acceptsSecondFinger());
}

TEST_F(SimInputViewTest, TextIsTypedOnAUSKeyboard) {
    view.sendText("Hi!");
    EXPECT_EQ(input->keys, (std::vector<std::string>{"+225", "+11", "-11", "-225", "+12", "-12", "+225",
                                                     "+30", "-30", "-225"}));
    EXPECT_EQ(skipped, 0);
    input->keys.clear();
    view.sendText("H\xC3\xA9"); // H and é
    EXPECT_EQ(input->keys, (std::vector<std::string>{"+225", "+11", "-11", "-225"}));
    EXPECT_EQ(skipped, 1);
    input->keys.clear();
    view.sendText("a\r\nb");
    EXPECT_EQ(input->keys, (std::vector<std::string>{"+4", "-4", "+40", "-40", "+5", "-5"}));
    input->keys.clear();
    view.sendUsage(42);
    EXPECT_EQ(input->keys, (std::vector<std::string>{"+42", "-42"}));
}

TEST_F(SimInputViewTest, WatchScrollsTurnTheCrown) {
    EXPECT_FALSE(view.scrollCrown(-3, false, false)); // not a watch: the scroll is the base view's
    view.turnsCrown = true;
    EXPECT_TRUE(view.scrollCrown(0.004, true, false));
    EXPECT_TRUE(view.scrollCrown(-30, true, true)); // momentum: ignored
    EXPECT_TRUE(input->crowns.empty());
    EXPECT_TRUE(view.scrollCrown(-3, false, false));
    EXPECT_EQ(input->crowns.size(), 1U);
}

TEST(SimInputViewWithoutInput, DropsEverythingQuietly) {
    SimInputView view;
    view.sendTouch(SimInputView::Action::down, 0.5, 0.5);
    view.sendText("x");
    EXPECT_FALSE(view.acceptsSecondFinger());
    EXPECT_EQ(view.last().x, 0.5);
}

} // namespace
} // namespace obrisk
