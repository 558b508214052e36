// A page's watch and input through a whole session: consent, the frame stream, device changes,
// take-over and the page's gestures, keys and text reaching the device's controller.
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebGrants.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebPrompts.h"
#include "App/Web/WebServer.h"
#include "App/Web/WebTestParts.h"
#include "App/Web/WebViewer.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using namespace webtest;

// A connection that keeps what the session sends.
struct RecordingConnection : WebConnection {
    // Guards the texts and binaries, which the session's threads fill while the test reads them.
    // It is mutable so that the const readers can lock it too.
    mutable std::mutex mutex;
    std::vector<JSONValue> texts;
    std::vector<std::string> binaries;
    std::function<void(std::string)> onText;
    std::function<void()> onClose;

    void sendText(std::string_view text) override {
        std::lock_guard lock(mutex);
        texts.push_back(JSONValue::parse(text));
    }
    void sendBinary(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex);
        binaries.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void close() override { }
    void setHandlers(std::function<void(std::string)> text, std::function<void()> closed) override {
        // Keeping the handlers lets the test play the page: calling onText delivers a message and
        // calling onClose ends the connection.
        onText = std::move(text);
        onClose = std::move(closed);
    }
    // The texts of the given type sent so far ("type" member).
    std::vector<JSONValue> sent(std::string_view type) const {
        std::lock_guard lock(mutex);
        std::vector<JSONValue> out;
        for (const auto& text : texts) {
            if (const JSONValue* t = text["type"]; t && t->asString() && *t->asString() == type) {
                out.push_back(text);
            }
        }
        return out;
    }
    std::size_t binaryCount() const {
        std::lock_guard lock(mutex);
        return binaries.size();
    }
    // A copy of the binary frame sent `index`-th: the stream may be sending the next meanwhile.
    std::string binary(std::size_t index) const {
        std::lock_guard lock(mutex);
        // An index past the end gives an empty string, so a test's at(0) on it throws instead of
        // reading outside the list.
        return index < binaries.size() ? binaries[index] : std::string();
    }
};

// Ignores the id it is asked for, so a device counts as unknown only by its absence from the list.
// Tests replace the list to change what is connected. The live count is shared with each source,
// so it stays valid for as long as a source does.
struct Directory : WebDeviceDirectory {
    std::vector<WebDevice> list;
    std::shared_ptr<DeviceController> device;
    std::shared_ptr<std::atomic<int>> liveSources = std::make_shared<std::atomic<int>>(0);
    std::vector<WebDevice> devices() const override { return list; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return device; }
    std::unique_ptr<WebFrameSource> frameSource(const std::string&) const override {
        return std::make_unique<Counted<ChangingFrames>>(liveSources);
    }
};

// The person's answers, given by the test when it chooses. The session asks from its own strand.
struct LockedGrants : WebGrantAsking {
    mutable std::mutex mutex;
    // Grows with each question and never falls, unlike the pending list, which shrinks as answers
    // are taken. Tests use this one to show that no new question was asked.
    std::size_t askedCount = 0;
    std::vector<Resolver<bool>> pending;
    boost::asio::awaitable<bool> authorize(WebDevice, WebAccess, std::stop_token) override {
        // The asking coroutine stays suspended until the test calls the stored resolver with the
        // answer.
        co_return co_await awaitCallback<bool>([this](Resolver<bool> resolve) {
            std::lock_guard lock(mutex);
            askedCount += 1;
            pending.push_back(std::move(resolve));
        });
    }
    std::size_t asked() const {
        std::lock_guard lock(mutex);
        return askedCount;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex);
        return pending.size();
    }
    // Needs a waiting question, since it takes the front of the list unchecked; answer() waits for
    // one first. The resolver is returned and called after the lock is released, so work it
    // resumes can ask again without blocking on this mutex.
    Resolver<bool> takeOldest() {
        std::lock_guard lock(mutex);
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        return next;
    }
};

// What the page's input reached.
struct InputController : ShotController {
    std::mutex mutex;
    std::vector<std::string> calls;
    boost::asio::awaitable<void> perform(ControlGesture gesture, std::stop_token) override {
        std::lock_guard lock(mutex);
        // Records the number of samples and the first one's x with six decimals, as in "gesture 2
        // x=0.000000".
        calls.push_back("gesture " + std::to_string(gesture.samples.size()) +
                        " x=" + std::to_string(gesture.samples.front().point.x));
        co_return;
    }
    boost::asio::awaitable<void> press(ControlKey key, std::stop_token) override {
        std::lock_guard lock(mutex);
        calls.push_back("press " + std::string(rawValue(key)));
        co_return;
    }
    boost::asio::awaitable<void> type(std::string text, std::stop_token) override {
        // Thrown before anything is recorded, so a failed text leaves no entry among the calls.
        if (text == "fail") {
            throw ControlError::failed("The keyboard isn't up.");
        }
        std::lock_guard lock(mutex);
        // Only the length is kept, which keeps the expected entry for a 4096-character text short.
        calls.push_back("type " + std::to_string(text.size()));
        co_return;
    }
};

// Runs a real hub and session against the fakes above. The test thread plays three parts: the
// page, through say(); the person, through answer(); and the main thread, through until() and
// settle(). Time for the hub is virtual and moves only when a test, or a fake given the clock,
// advances it.
class WebViewerVideoTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    VirtualClock clock;
    // A single thread runs posted work in order, which settle() relies on: when its marker runs,
    // work posted earlier has had its turn.
    ExecutorPool pool{1};
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::shared_ptr<LockedGrants> grants = std::make_shared<LockedGrants>();
    std::shared_ptr<InputController> controller = std::make_shared<InputController>();
    std::shared_ptr<WebHub> hub;
    std::shared_ptr<RecordingConnection> page = std::make_shared<RecordingConnection>();
    const WebDevice simulator{"S1", "iPhone 16", ControlDeviceKind::simulator, 1};

    void SetUp() override {
        // The list and the controller are in place before the hub and the session can ask for
        // them.
        directory->list = {simulator};
        directory->device = controller;
        hub = std::make_shared<WebHub>(main, clock, pool.executor(), directory, grants,
                                       std::make_shared<WebNoAgents>(), nullptr);
        WebViewer::attach(page, hub);
        until([&] { return !page->sent("devices").empty(); });
    }
    // Closes the page, then waits until no frame source is alive. A stream's thread holds its
    // source until it ends and may use the clock, which is destroyed with the fixture after this
    // returns.
    void TearDown() override {
        if (page->onClose) {
            page->onClose();
        }
        settle();
        until([&] { return *directory->liveSources == 0; });
    }

    // Runs main work and lets the session's strand run, until `done` (or five real seconds).
    template <class F>
    void until(F done) {
        // Measured on the real clock, because the virtual one stands still unless a test moves it.
        auto limit = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            main.poll();
            std::this_thread::sleep_for(1ms);
        }
        // The condition is evaluated again here, so one that advances the clock moves it once
        // more. A failure leaves this function only; the calling test goes on.
        ASSERT_TRUE(done());
    }
    // Runs main work and the session's strand until neither has anything left to do: a message the
    // page sent is handled before the test looks or moves the clock, however busy the machine.
    void settle() {
        auto limit = std::chrono::steady_clock::now() + 5s;
        // A round is quiet when the marker came back and no main work ran. One quiet round isn't
        // taken as enough, because work on either side may have just posted more to the other; any
        // main work sets the count back to zero.
        for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < limit;) {
            std::promise<void> marker;
            auto reached = marker.get_future();
            boost::asio::post(pool.executor(), [&marker] { marker.set_value(); });
            std::size_t ran = 0;
            while (reached.wait_for(1ms) != std::future_status::ready) {
                ran += main.poll();
            }
            ran += main.poll();
            quiet = ran == 0 ? quiet + 1 : 0;
        }
    }
    void say(const std::string& json) {
        page->onText(json);
        settle();
    }
    // Answers the oldest question once it was asked (the session asks from its own strand).
    void answer(bool allowed) {
        // Waiting first keeps takeOldest() from being called on an empty list when the question is
        // still on its way from the strand.
        until([&] { return grants->waiting() > 0; });
        grants->takeOldest()(allowed);
        settle();
    }
    // A member of the last state sent, or "" before any or when it lacks one.
    std::string lastState(std::string_view member = "phase") const {
        auto states = page->sent("state");
        // The list is a local that isn't const, so as_const picks the lookup that gives a pointer,
        // null when the member is missing.
        const JSONValue* value = states.empty() ? nullptr : std::as_const(states.back())[member];
        return value && value->asString() ? *value->asString() : std::string();
    }
    std::string lastPhase() const { return lastState(); }
    std::string lastError() const {
        auto errors = page->sent("error");
        return errors.empty() ? std::string() : *(*errors.back()["message"]).asString();
    }
    // Lets the stream loop run its passes on the virtual clock until `count` frames were sent.
    void frames(std::size_t count) {
        // The count is the total since the page connected, not the number of new frames: after two
        // frames, frames(3) waits for one more. Each pass moves the clock 2 ms, and the real pause
        // in until() gives the stream's thread time to run.
        until([&] {
            clock.advance(2ms);
            return page->binaryCount() >= count;
        });
    }
    // Brings the page to a live H.264 watch without control, the starting point for tests about
    // what happens afterwards.
    void watch() {
        say(R"({"type":"subscribe","device":"S1","codec":"h264"})");
        until([&] { return grants->waiting() == 1; });
        answer(true);
        until([&] { return lastPhase() == "live"; });
    }
};

TEST_F(WebViewerVideoTest, AnAllowedPageGetsLiveStateAndPacedFramesStartingWithAKeyFrame) {
    EXPECT_EQ((*page->sent("devices").back()["devices"]).asArray()->size(), 1u);
    say(R"({"type":"subscribe","device":"S1","codec":"h264"})");
    until([&] { return lastPhase() == "asking" && grants->asked() == 1; });
    say(R"({"type":"subscribe","device":"S1","codec":"h264"})"); // while the person is asked
    // The second subscribe arrives while the first question is open and must not put another one
    // to the person.
    EXPECT_EQ(grants->asked(), 1u);
    answer(true);
    until([&] { return lastPhase() == "live"; });
    EXPECT_EQ(lastState("codec"), "h264");

    frames(2);
    // Twenty steps of 2 ms pass without an acknowledgement, and the session settles after each, so
    // a third frame would have had its chance to show.
    for (int i = 0; i < 20; ++i) {
        clock.advance(2ms);
        settle();
    }
    EXPECT_EQ(page->binaryCount(), 2u) << "two frames in flight until the page acknowledges";
    // The first byte differs by kind of frame: 2 on this first H.264 frame, 3 on the third one
    // below, and 1 on the JPEG frame in the next test.
    EXPECT_EQ(page->binary(0).at(0), 2);
    EXPECT_EQ(page->binary(0).at(9), 1); // seq 1
    // One acknowledgement makes room for one more frame, so the total can reach three.
    say(R"({"type":"ack"})");
    frames(3);
    EXPECT_EQ(page->binary(2).at(0), 3);
}

TEST_F(WebViewerVideoTest, RefusalsHoldFurtherAsksForFiveSecondsAndUnknownDevicesAreRefused) {
    say(R"({"type":"subscribe","device":"nope"})");
    until([&] { return !lastError().empty(); });
    EXPECT_EQ(lastError(), "That device isn't connected in the window.");
    // An unknown device is turned away before the person is bothered with a question.
    EXPECT_EQ(grants->asked(), 0u);

    say(R"({"type":"subscribe","device":"S1"})");
    answer(false);
    until([&] { return lastPhase() == "denied"; });
    // At 3 s the hold is still on and the request asks nothing. At 6 s it is over. The request
    // made at 3 s doesn't start the hold again, or the one at 6 s would come only 3 s into it.
    clock.advance(3s);
    say(R"({"type":"subscribe","device":"S1"})");
    EXPECT_EQ(grants->asked(), 1u);
    clock.advance(3s);
    say(R"({"type":"subscribe","device":"S1"})");
    until([&] { return grants->asked() == 2; });
    answer(true);
    until([&] { return lastPhase() == "live"; });
    EXPECT_EQ(lastState("codec"), "jpeg") << "when the page names no codec";
    frames(1);
    EXPECT_EQ(page->binary(0).at(0), 1);
}

TEST_F(WebViewerVideoTest, AReconnectedDeviceEndsTheWatchAndStopsItsStream) {
    watch();
    frames(1);
    // Same id and name, with only the last number changed from 1 to 2: the id alone isn't enough
    // to keep the watch going.
    directory->list = {WebDevice{"S1", "iPhone 16", ControlDeviceKind::simulator, 2}};
    until([&] {
        // The condition itself moves time, 100 ms a pass, so work due on the virtual clock can
        // come up while until() waits.
        clock.advance(100ms);
        return lastPhase() == "ended";
    });
    // One list was sent on connecting and at least one more after the change.
    EXPECT_GE(page->sent("devices").size(), 2u);
    std::size_t sent = page->binaryCount();
    // Two acknowledgements clear both frames that may be in flight. Without them an unchanged
    // count could just mean that the stream was waiting for the page.
    say(R"({"type":"ack"})");
    say(R"({"type":"ack"})");
    for (int i = 0; i < 20; ++i) {
        clock.advance(2ms);
    }
    settle();
    EXPECT_EQ(page->binaryCount(), sent);
}

TEST_F(WebViewerVideoTest, ADrivingPageSendsGesturesKeysAndTextToTheDeviceInOrder) {
    watch();
    say(R"({"type":"gesture","samples":[{"x":0.5,"y":0.5,"t":0}]})");
    EXPECT_TRUE(controller->calls.empty()) << "input before take-over is ignored";
    EXPECT_TRUE(page->sent("error").empty());

    say(R"({"type":"takeover"})");
    say(R"({"type":"takeover"})"); // one question for both
    // Waits for the first question, then settles, so that a second one would be in the list before
    // it is counted.
    until([&] { return grants->waiting() > 0; });
    settle();
    ASSERT_EQ(grants->waiting(), 1u);
    answer(true);
    until([&] { return lastState("driver") == "you"; });

    // The first sample lies left of the screen and is pulled to the edge, not refused: x -0.5
    // reaches the controller as 0.
    say(R"({"type":"gesture","samples":[{"x":-0.5,"y":0.2,"t":0},{"x":0.3,"y":0.2,"t":16}]})");
    say(R"({"type":"press","key":"home"})");
    // The limit is inclusive: 4096 characters are typed, and one more is refused with an error.
    say(R"({"type":"type","text":")" + std::string(4096, 'a') + R"("})");
    say(R"({"type":"type","text":")" + std::string(4097, 'a') + R"("})");
    // Refused because time runs backwards, from 5 to 1.
    say(R"({"type":"gesture","samples":[{"x":0.1,"y":0.2,"t":5},{"x":0.3,"y":0.2,"t":1}]})");
    // This one reaches the controller, and the message of the error it throws is passed on to the
    // page.
    say(R"({"type":"type","text":"fail"})");
    until([&] { return page->sent("error").size() == 3; });
    std::vector<std::string> errors;
    for (const auto& error : page->sent("error")) {
        errors.push_back(*error["message"]->asString());
    }
    // The errors come in the order the messages were sent, and a refused message doesn't stop the
    // later ones.
    EXPECT_EQ(errors, (std::vector<std::string>{"That text is too long to type at once.",
                                                "That gesture couldn't be used.", "The keyboard isn't up."}));
    std::lock_guard lock(controller->mutex);
    EXPECT_EQ(controller->calls,
              (std::vector<std::string>{"gesture 2 x=0.000000", "press home", "type 4096"}));
}

TEST_F(WebViewerVideoTest, ARefusedTakeOverIsSaidOnceAndNotAskedAgainForFiveSeconds) {
    watch();
    say(R"({"type":"takeover"})");
    answer(false);
    until([&] { return !lastError().empty(); });
    EXPECT_EQ(lastError(), "Control wasn't allowed.");
    clock.advance(3s);
    say(R"({"type":"takeover"})");
    // The first question left the list when it was answered, so zero means that nothing new was
    // asked 3 s into the hold.
    EXPECT_EQ(grants->waiting(), 0u);
    clock.advance(3s);
    say(R"({"type":"takeover"})");
    until([&] { return grants->waiting() == 1; });
    // Answers the second question too, so none is left open when the page closes.
    answer(true);
}

} // namespace
} // namespace obrisk
