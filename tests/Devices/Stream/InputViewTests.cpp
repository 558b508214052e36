// The person's input over a mirrored Android picture: the messages clicks, drags, pinches,
// scrolling and keys become, the show-touches records, and the gate that lets a person win.

#include "Devices/Stream/InputView.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace androidinputview_test {

using testing::wireText;
using Strings = std::vector<std::string>;
using Fingers = InputView::Fingers;
using Phase = InputView::MagnifyPhase;

// The picture lies at (10, 20), 100 wide and 200 high, in the widget's coordinates.
ShellPoint at(double x, double y) {
    return {10 + 100 * x, 20 + 200 * y};
}

const PointerModifiers none{};
const PointerModifiers option{.option = true};
const PointerModifiers optionShift{.shift = true, .option = true};

struct View {
    InputView input;
    Strings sent;
    std::vector<std::optional<Fingers>> guides;

    View() {
        input.send = [this](AgentWire::Bytes message) { sent.push_back(wireText(message)); };
        input.screenRect = [] { return std::optional(ShellRect{10, 20, 100, 200}); };
        input.showGuide = [this](std::optional<Fingers> fingers) { guides.push_back(fingers); };
    }
    Strings take() { return std::exchange(sent, {}); }
};

TEST(InputView, ClicksAndDragsAreOneFingerTouchesOfThePicture) {
    View view;
    view.input.mouseDown(at(1, 1), none);
    view.input.mouseDragged(at(1.5, -0.25)); // leaving the picture: clamped by the encoding
    view.input.mouseUp(at(0.5, 0.5), none);
    EXPECT_EQ(view.take(),
              (Strings{"touch down 0 65535,65535", "touch move 0 65535,0", "touch up 0 32768,32768"}));
    EXPECT_FALSE(view.input.touching());

    view.input.mouseDown({9, 120}, none); // one point left of the picture
    view.input.mouseDragged(at(0.5, 0.5));
    view.input.mouseUp(at(0.5, 0.5), none);
    EXPECT_TRUE(view.take().empty());

    // A press while a touch is held cancels it first.
    view.input.mouseDown(at(0.25, 0.25), none);
    view.input.mouseDown(at(0.75, 0.75), none);
    EXPECT_EQ(view.take(),
              (Strings{"touch down 0 16384,16384", "touch cancel 0 0,0", "touch down 0 49151,49151"}));

    // Without a picture rectangle nothing is sent.
    view.input.screenRect = [] { return std::optional(ShellRect{0, 0, 0, 50}); };
    view.input.mouseDragged({5, 5});
    view.input.scrollWheel({5, 5}, 0, 1, false, false);
    EXPECT_TRUE(view.take().empty());
}

TEST(InputView, OptionDragsAreTwoFingers) {
    View view;
    // Mirrored through the centre: a press at the centre puts both fingers there.
    view.input.mouseDown(at(0.5, 0.5), option);
    EXPECT_EQ(view.take(), (Strings{"touch down 0 32768,32768", "touch down 1 32768,32768"}));
    view.input.mouseDragged(at(0.25, 0.5));
    EXPECT_EQ(view.take(), (Strings{"touch move 0 16384,32768", "touch move 1 49151,32768"}));
    view.input.mouseUp(at(0.25, 0.5), option);
    EXPECT_EQ(view.take(), (Strings{"touch up 1 49151,32768", "touch up 0 16384,32768"}))
        << "the second finger lifts first";
    ASSERT_GE(view.guides.size(), 2u);
    EXPECT_TRUE(view.guides.back().has_value()) << "the guide comes back while option is held";

    // With shift the fingers keep their starting offset (to the mirrored point) and pan together;
    // a finger near an edge is kept 0.02 inside.
    view.input.mouseDown(at(0.25, 0.25), optionShift);
    view.input.mouseDragged(at(0.5, 0.3));
    view.input.mouseDragged(at(0.0, 0.3));
    EXPECT_EQ(view.take(),
              (Strings{"touch down 0 16384,16384", "touch down 1 49151,49151", "touch move 0 32768,19661",
                       "touch move 1 64224,52428", "touch move 0 1311,19661", "touch move 1 34078,52428"}));
    EXPECT_DOUBLE_EQ(view.input.pinch()->second.x, 0.52);
    // Command (or control) with option is no pinch.
    View other;
    other.input.mouseDown(at(0.5, 0.5), {.option = true, .command = true});
    EXPECT_EQ(other.take(), (Strings{"touch down 0 32768,32768"}));
}

TEST(InputView, TrackpadPinchesSpreadLevelFingers) {
    struct Case {
        const char* name;
        ScreenFraction pointer;
        std::vector<double> magnifications;
        Fingers fingers; // after the last change
    };
    const Case cases[] = {
        {"at rest, 0.2 apart", {0.5, 0.5}, {0}, {{0.4, 0.5}, {0.6, 0.5}}},
        {"near the left edge", {0.05, 0.5}, {}, {{0.02, 0.5}, {0.22, 0.5}}},
        {"pinched in far", {0.5, 0.5}, {-0.5, -0.4}, {{0.48, 0.5}, {0.52, 0.5}}},
        {"pinched out beyond 3.5", {0.5, 0.99}, {2, 2}, {{0.05, 0.98}, {0.95, 0.98}}},
        {"spread kept inside the right edge", {0.9, 0.5}, {1}, {{0.58, 0.5}, {0.98, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View view;
        ASSERT_TRUE(view.input.magnify(Phase::began, 0, at(c.pointer.x, c.pointer.y)));
        for (double m : c.magnifications) {
            view.input.magnify(Phase::changed, m, at(0.1, 0.1)); // the pointer no longer matters
        }
        const auto& pinch = view.input.pinch();
        ASSERT_TRUE(pinch);
        EXPECT_NEAR(pinch->first.x, c.fingers.first.x, 1e-9);
        EXPECT_NEAR(pinch->first.y, c.fingers.first.y, 1e-9);
        EXPECT_NEAR(pinch->second.x, c.fingers.second.x, 1e-9);
        EXPECT_NEAR(pinch->second.y, c.fingers.second.y, 1e-9);
        view.input.magnify(Phase::ended, 0, at(0.5, 0.5));
        Strings sent = view.take();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent.front().substr(0, 12), "touch down 0");
        EXPECT_EQ(sent[sent.size() - 2].substr(0, 10), "touch up 1");
        EXPECT_EQ(sent.back().substr(0, 10), "touch up 0");
        EXPECT_FALSE(view.input.touching());
    }

    View view;
    view.input.magnify(Phase::began, 0, at(1.2, 0.5)); // outside the picture
    view.input.magnify(Phase::changed, 0.5, at(0.5, 0.5));
    EXPECT_TRUE(view.take().empty());
    // A cancelled pinch cancels both fingers; a mouse release mid-pinch lifts one finger only.
    view.input.magnify(Phase::began, 0, at(0.5, 0.5));
    view.input.mouseUp(at(0.5, 0.5), none);
    EXPECT_TRUE(view.input.pinch().has_value());
    view.input.magnify(Phase::cancelled, 0, at(0.5, 0.5));
    EXPECT_EQ(view.take(),
              (Strings{"touch down 0 26214,32768", "touch down 1 39321,32768", "touch up 0 32768,32768",
                       "touch cancel 1 39321,32768", "touch cancel 0 26214,32768"}));
}

TEST(InputView, WheelAndTrackpadScrollInWholeSteps) {
    View view;
    view.input.scrollWheel(at(0.5, 0.25), 0, 1.0, false, false); // one notch
    view.input.scrollWheel(at(0.5, 0.25), 0, 0.2, true, true); // a trackpad gesture begins
    view.input.scrollWheel(at(0.5, 0.25), 0, 0.2, true, false);
    view.input.scrollWheel(at(0.5, 0.25), 0, 0.15, true, true); // a new gesture drops the 0.6 carried
    EXPECT_EQ(view.take(), (Strings{"scroll 32768,16384 0,120", "scroll 32768,16384 0,1"}));
    EXPECT_EQ(view.input.pinch(), std::nullopt);
}

TEST(InputView, KeysTextAndPaste) {
    View view;
    EXPECT_TRUE(view.input.keyDown(66, "\r", false));
    EXPECT_TRUE(view.input.keyDown(4, "", true)) << "a special key is sent whatever the modifiers";
    EXPECT_TRUE(view.input.keyDown(std::nullopt, "é", false));
    EXPECT_FALSE(view.input.keyDown(std::nullopt, "a", true)) << "command-A is the window's";
    EXPECT_TRUE(view.input.paste("pasted text"));
    EXPECT_FALSE(view.input.paste(std::nullopt)) << "no text on the pasteboard: the window decides";
    EXPECT_TRUE(view.input.keyDown(std::nullopt, "", false));
    EXPECT_EQ(view.take(), (Strings{"key down 66 0", "key up 66 0", "key down 4 0", "key up 4 0", "text é",
                                    "text pasted text"}));

    // Text longer than a frame is cut at a whole character.
    std::string long_(4095, 'a');
    view.input.sendText(long_ + "é");
    EXPECT_EQ(view.take(), (Strings{"text " + long_}));
}

TEST(InputView, APersonsTouchStopsTheAgentAndIsRecorded) {
    View view;
    auto feedback = std::make_shared<TouchFeedbackLog>();
    view.input.agentGate = std::make_shared<InputGate>(feedback);
    view.input.agentGate->begin([&] { view.sent.push_back("agent's cancel"); });

    view.input.mouseDown(at(0.5, 0.5), none);
    EXPECT_EQ(view.take(), (Strings{"agent's cancel", "touch down 0 32768,32768"}))
        << "the cancel reaches the device before the person's down";
    EXPECT_TRUE(view.input.agentGate->interrupted());
    EXPECT_TRUE(view.input.agentGate->personTouching());
    view.input.mouseDragged(at(0.5, 0.75));
    view.input.mouseUp(at(0.5, 0.75), none);
    EXPECT_FALSE(view.input.agentGate->personTouching());
    EXPECT_EQ(view.input.humanFeedbackGeneration(), std::nullopt);
    using E = TouchFeedbackLog::Entry;
    EXPECT_EQ(feedback->entries(), (std::vector<E>{{TouchPhase::down, TouchSource::human, 0, 0.5, 0.5},
                                                   {TouchPhase::move, TouchSource::human, 0, 0.5, 0.75},
                                                   {TouchPhase::up, TouchSource::human, 0, 0.5, 0.75}}));

    view.take();

    // Pausing with a finger down cancels it and lets agents in again.
    bool resigned = false;
    view.input.resignFocus = [&] { resigned = true; };
    view.input.mouseDown(at(0.5, 0.5), none);
    view.input.setPaused(true);
    EXPECT_EQ(view.take(), (Strings{"touch down 0 32768,32768", "touch cancel 0 0,0"}));
    EXPECT_TRUE(resigned);
    EXPECT_FALSE(view.input.agentGate->personTouching());
    EXPECT_FALSE(view.input.touching());
}

TEST(InputView, TouchesThroughAnAcceptingSenderAreRecordedOnAcceptance) {
    View view;
    auto feedback = std::make_shared<TouchFeedbackLog>();
    view.input.fallbackTouchFeedback = feedback;
    std::vector<std::function<void()>> pending;
    view.input.acceptedTouchSend = [&](AgentWire::Bytes message, std::function<void()> accepted) {
        view.sent.push_back("accepting " + wireText(message));
        pending.push_back(std::move(accepted));
    };
    view.input.mouseDown(at(0.5, 0.5), none);
    view.input.mouseUp(at(0.5, 0.5), none);
    view.input.keyDown(66, "", false);
    EXPECT_EQ(view.take(), (Strings{"accepting touch down 0 32768,32768", "accepting touch up 0 32768,32768",
                                    "key down 66 0", "key up 66 0"}));
    EXPECT_TRUE(feedback->entries().empty());
    for (auto& accepted : pending) {
        accepted();
    }
    EXPECT_EQ(feedback->entries().size(), 2u);

    // Without any sender the gate still hears of the person.
    View silent;
    silent.input.send = nullptr;
    silent.input.agentGate = std::make_shared<InputGate>();
    silent.input.mouseDown(at(0.5, 0.5), none);
    EXPECT_TRUE(silent.input.agentGate->personTouching());
    EXPECT_TRUE(silent.take().empty());
}

TEST(InputView, ThePinchGuideFollowsOptionOverThePicture) {
    View view;
    view.input.pointerMoved(at(0.3, 0.5), option);
    view.input.pointerMoved(at(0.3, 0.5), none);
    view.input.pointerMoved(at(1.3, 0.5), option);
    view.input.magnify(Phase::began, 0, at(0.5, 0.5));
    const std::size_t shown = view.guides.size();
    view.input.pointerMoved(at(0.3, 0.5), none); // a held pinch keeps its guide
    view.input.pointerExited();
    EXPECT_EQ(view.guides.size(), shown);
    ASSERT_GE(view.guides.size(), 3u);
    EXPECT_EQ(view.guides[0], (Fingers{{0.3, 0.5}, {1 - 0.3, 0.5}}));
    EXPECT_EQ(view.guides[1], std::nullopt);
    EXPECT_EQ(view.guides[2], std::nullopt);
}

} // namespace androidinputview_test
} // namespace obrisk
