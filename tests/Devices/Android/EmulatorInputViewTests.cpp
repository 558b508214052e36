// The person's input over a mirrored emulator: the Android input view's event handling with the
// emulator's senders, checked as the input events, helper requests and show-touches records it
// leaves behind.
#include "Devices/Android/Emulator/EmulatorInputView.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "EmulatorGRPC/EmulatorMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

// Keeps posted requests in order so that a test can compare them whole. Requests made through call
// are dropped unrecorded.
struct PostedHelper : TouchHelper {
    std::vector<std::pair<std::uint8_t, AgentWire::Bytes>> posted;
    void post(std::uint8_t operation, AgentWire::Bytes body) override {
        posted.emplace_back(operation, std::move(body));
    }
    void call(std::uint8_t, AgentWire::Bytes, std::chrono::nanoseconds) override { }
};

// The view over a picture of 400 x 800 points at (10, 20) of a 1080 x 2400 emulator.
struct EmulatorPicture {
    // Must stay declared before view: members are initialised in declaration order, and view is
    // built from this pointer.
    std::shared_ptr<EmulatorViewInput> senders = std::make_shared<EmulatorViewInput>();
    EmulatorInputView view{senders};
    std::shared_ptr<TouchFeedbackLog> feedback = std::make_shared<TouchFeedbackLog>();
    std::shared_ptr<PostedHelper> helper = std::make_shared<PostedHelper>();
    std::vector<WireBytes> sent;
    std::vector<bool> person;

    // The callbacks capture this, so a picture has to stay where it was built. A copy or a move
    // would leave them writing to the old object.
    EmulatorPicture() {
        senders->panel = {1080, 2400};
        senders->helper = helper;
        senders->touches = [this](WireBytes message) { sent.push_back(std::move(message)); };
        senders->onPerson = [this](bool touching) { person.push_back(touching); };
        view.screenRect = [] { return std::optional(ShellRect{10, 20, 400, 800}); };
        view.fallbackTouchFeedback = feedback;
    }
    // Turns a fraction of the picture into a shell point: (0.5, 0.5) gives (210, 420), the centre
    // of the 400 x 800 rectangle at (10, 20).
    static ShellPoint at(double x, double y) { return {10 + x * 400, 20 + y * 800}; }
    // The expected position goes through panelPoint, so the tests state fractions and do not
    // repeat its rounding to panel pixels.
    static EmulatorMessages::Finger finger(std::int32_t id, double x, double y, std::int32_t pressure) {
        auto point = EmulatorInput::panelPoint(x, y, 0, {1080, 2400});
        return {id, point.first, point.second, pressure};
    }
    static WireBytes touch(double x, double y, std::int32_t pressure) {
        auto point = EmulatorInput::panelPoint(x, y, 0, {1080, 2400});
        return EmulatorMessages::touch(point.first, point.second, pressure);
    }
};

using Entry = TouchFeedbackLog::Entry;
constexpr auto human = TouchSource::human;

TEST(EmulatorInputView, ClicksAndDragsGoOnTheInputStreamAndShowOnlyOnceSent) {
    EmulatorPicture picture;
    picture.view.mouseDown(EmulatorPicture::at(0.5, 0.5), {});
    picture.view.mouseDragged(EmulatorPicture::at(0.25, 0.75));
    picture.view.mouseUp(EmulatorPicture::at(0.9, 0.1), {});
    EXPECT_EQ(picture.sent, (std::vector<WireBytes>{EmulatorPicture::touch(0.5, 0.5, 1024),
                                                    EmulatorPicture::touch(0.25, 0.75, 1024),
                                                    EmulatorPicture::touch(0.25, 0.75, 0)}))
        << "the lift is sent where the finger last was";
    // Unlike the input stream, the feedback log records the lift where the button was released, at
    // (0.9, 0.1).
    EXPECT_EQ(picture.feedback->entries(), (std::vector<Entry>{{TouchPhase::down, human, 0, 0.5, 0.5},
                                                               {TouchPhase::move, human, 0, 0.25, 0.75},
                                                               {TouchPhase::up, human, 0, 0.9, 0.1}}));
    // Reported for every event and not only on changes: true for the press, true for the drag,
    // false for the lift.
    EXPECT_EQ(picture.person, (std::vector<bool>{true, true, false}));

    // A hold ended from outside (the mirror dropped) lifts at the last point.
    picture.sent.clear();
    picture.view.mouseDown(EmulatorPicture::at(0.1, 0.2), {});
    picture.view.releaseTouches();
    EXPECT_FALSE(picture.view.touching());
    EXPECT_EQ(picture.sent.back(), EmulatorPicture::touch(0.1, 0.2, 0));

    // While the stream is paused nothing leaves, so nothing shows either.
    picture.sent.clear();
    // The log is not cleared between the parts of this test, so the paused part is checked by its
    // length staying the same.
    auto shown = picture.feedback->entries().size();
    // An empty sender means the stream is paused. The press and the lift are then discarded, not
    // kept for later.
    picture.senders->touches = nullptr;
    picture.view.mouseDown(EmulatorPicture::at(0.5, 0.5), {});
    picture.view.mouseUp(EmulatorPicture::at(0.5, 0.5), {});
    EXPECT_TRUE(picture.sent.empty());
    EXPECT_EQ(picture.feedback->entries().size(), shown);

    // Once the stream was refused, touches go through the helper and show again.
    picture.senders->touchesRefused = true;
    picture.view.mouseDown(EmulatorPicture::at(1.0, 0.0), {});
    ASSERT_EQ(picture.helper->posted.size(), 1u);
    // The helper's body carries fractions of the picture, not the panel pixels used on the input
    // stream.
    EXPECT_EQ(picture.helper->posted[0],
              (std::pair<std::uint8_t, AgentWire::Bytes>{TouchHelper::touchOperation,
                                                         helperTouchBody(TouchAction::down, 0, 1.0, 0.0)}));
    EXPECT_EQ(picture.feedback->entries().back(), (Entry{TouchPhase::down, human, 0, 1.0, 0.0}));
}

TEST(EmulatorInputView, AnOptionDragPinchesWithTheSecondFingerAsIdentifierThree) {
    EmulatorPicture picture;
    PointerModifiers option{.option = true};
    picture.view.mouseDown(EmulatorPicture::at(0.3, 0.4), option);
    ASSERT_TRUE(picture.view.pinch());
    // Copied now, because the button's release ends the pinch. Pressing at (0.3, 0.4) puts the
    // second finger at (0.7, 0.6), and the copied values, not rounded constants, go into the exact
    // comparisons below.
    ScreenFraction second = picture.view.pinch()->second;
    EXPECT_NEAR(second.x, 0.7, 1e-9) << "mirrored about the centre";
    picture.view.mouseUp(EmulatorPicture::at(0.6, 0.6), option);
    // Both fingers share one message, for the press and for the lift. No drag came in between, so
    // they lift where they went down and the release point (0.6, 0.6) is not used.
    EXPECT_EQ(picture.sent,
              (std::vector<WireBytes>{
                  EmulatorMessages::touches({EmulatorPicture::finger(0, 0.3, 0.4, 1024),
                                             EmulatorPicture::finger(3, second.x, second.y, 1024)}),
                  EmulatorMessages::touches({EmulatorPicture::finger(0, 0.3, 0.4, 0),
                                             EmulatorPicture::finger(3, second.x, second.y, 0)}),
              }));
    // The log numbers the second finger 1, while the input stream calls it 3. Here the lift is
    // logged at the last position too, unlike that of a single finger.
    EXPECT_EQ(picture.feedback->entries(),
              (std::vector<Entry>{{TouchPhase::down, human, 0, 0.3, 0.4},
                                  {TouchPhase::down, human, 1, second.x, second.y},
                                  {TouchPhase::up, human, 1, second.x, second.y},
                                  {TouchPhase::up, human, 0, 0.3, 0.4}}))
        << "the second finger leaves first";
}

TEST(EmulatorInputView, ScrollingGoesThroughTheHelperAndKeysBecomeUsages) {
    EmulatorPicture picture;
    using Posted = std::pair<std::uint8_t, AgentWire::Bytes>;
    picture.view.scrollWheel(EmulatorPicture::at(0.5, 0.5), 0, 1, false, false); // one wheel line
    // The last two arguments mark a trackpad, whose distance counts four steps a unit: 2.5 gives
    // 10, against 120 for a whole wheel line.
    picture.view.scrollWheel(EmulatorPicture::at(0.5, 0.5), 0, 2.5, true, true); // trackpad: 10 steps
    // The picture starts at (10, 20), so this point misses it and posts nothing. That leaves two
    // requests for three scrolls.
    picture.view.scrollWheel({0, 0}, 0, 1, false, false); // beside the picture
    EXPECT_EQ(picture.helper->posted,
              (std::vector<Posted>{{TouchHelper::scrollOperation, helperScrollBody(0.5, 0.5, 0, 120)},
                                   {TouchHelper::scrollOperation, helperScrollBody(0.5, 0.5, 0, 10)}}));
    EXPECT_TRUE(picture.sent.empty()) << "scrolls never use the input stream";

    // The input layer's special keys, as the emulator's key shell will send them.
    const std::vector<std::pair<std::uint32_t, std::optional<int>>> keys{{66, 66},
                                                                         {4, 111},
                                                                         {67, 67},
                                                                         {61, 61},
                                                                         {112, 112},
                                                                         {22, 22},
                                                                         {21, 21},
                                                                         {20, 20},
                                                                         {19, 19},
                                                                         {122, std::nullopt},
                                                                         {123, std::nullopt},
                                                                         {92, std::nullopt}};
    // Each code is turned into a usage and back into the code that would be sent. Most return
    // unchanged, but 4 comes back as 111. The last three send nothing, and the check does not tell
    // a code without a usage from a usage without a key.
    for (auto [keycode, sent] : keys) {
        auto usage = EmulatorInputView::usageOfKeycode(keycode);
        EXPECT_EQ(usage ? EmulatorViewInput::keycode(*usage) : std::nullopt, sent) << keycode;
    }
}

} // namespace
} // namespace obrisk
