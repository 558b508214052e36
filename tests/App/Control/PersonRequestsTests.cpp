#include "App/Control/MainLoop.h"
#include "App/Control/PersonRequests.h"
#include "App/Control/ScriptedPresenter.h"
#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

const std::string warning =
    "\n\nRespond on the device yourself. Never share a device passcode with the agent.";

TEST(PersonRequestArguments, TimeOutIsAWholeNumberOfSecondsWithinBounds) {
    struct Case {
        std::optional<JSONValue> given;
        int seconds;
    } cases[] = {
        {std::nullopt, 60},    {JSONValue(0), 1},    {JSONValue(-4), 1},    {JSONValue(301), 300},
        {JSONValue(30.0), 30}, {JSONValue(2.5), 60}, {JSONValue("30"), 60}, {JSONValue(true), 60},
        {JSONValue(), 60},     {JSONValue(45), 45},
    };
    for (const Case& c : cases) {
        JSONValue arguments = JSONValue::object({});
        if (c.given) {
            arguments = JSONValue::object({{"timeoutSeconds", *c.given}});
        }
        EXPECT_EQ(PersonRequests::timeoutFor(arguments), std::chrono::seconds(c.seconds))
            << arguments.encoded();
    }
}

TEST(PersonRequestArguments, MessageFallsBackAndIsCutByCharacters) {
    EXPECT_EQ(PersonRequests::bodyFor(JSONValue::object({})), "Please check the device." + warning);
    EXPECT_EQ(PersonRequests::bodyFor(JSONValue::object({{"message", JSONValue()}})),
              "Please check the device." + warning);
    EXPECT_EQ(PersonRequests::bodyFor(JSONValue::object({{"message", 12}})),
              "Please check the device." + warning);
    EXPECT_EQ(PersonRequests::bodyFor(JSONValue::object({{"message", ""}})), warning);
    // "e" with a combining accent is one character of three bytes.
    std::string accented;
    for (int i = 0; i < 2500; ++i) {
        accented += "e\xCC\x81";
    }
    EXPECT_EQ(PersonRequests::bodyFor(JSONValue::object({{"message", accented}})),
              accented.substr(0, 2000 * 3) + warning);
}

class PersonRequestFlow : public ::testing::Test {
protected:
    std::future<JSONValue> ask(JSONValue arguments, std::stop_token stop = {}) {
        return loop.start(requests->ask(std::move(arguments), CallContext(stop)));
    }
    static JSONValue answer(const char* status) { return PersonRequests::answer(status); }

    MainLoop loop;
    ScriptedPresenter presenter;
    std::shared_ptr<PersonRequests> requests =
        std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, false);
};

TEST_F(PersonRequestFlow, DoneAnswersOnlyItsOwnRequest) {
    auto first = ask(JSONValue::object({{"message", "Unlock the phone"}}));
    auto second = ask(JSONValue::object({}));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 2u);
    EXPECT_EQ(presenter.shown[0].alert, (AlertRequest{presenter.shown[0].alert.id,
                                                      "An agent needs your help",
                                                      "Unlock the phone" + warning,
                                                      {"Cancel", "Done"},
                                                      false}));
    presenter.press(1, "Done");
    EXPECT_EQ(loop.finish(second), answer("done"));
    EXPECT_FALSE(MainLoop::ready(first));
    presenter.press(0, "Cancel");
    EXPECT_EQ(loop.finish(first), answer("cancelled"));
    EXPECT_TRUE(presenter.open().empty());
    EXPECT_EQ(requests->pendingCount(), 0u);
}

TEST_F(PersonRequestFlow, TimeOutEndsItAndALatePressChangesNothing) {
    auto waiting = ask(JSONValue::object({{"timeoutSeconds", 30}}));
    loop.main.poll();
    loop.advance(29s);
    EXPECT_FALSE(MainLoop::ready(waiting));
    loop.advance(1s);
    EXPECT_EQ(loop.finish(waiting), answer("timedOut"));
    EXPECT_TRUE(presenter.open().empty());
    presenter.press(0, "Done");
    loop.main.poll();
    EXPECT_EQ(loop.clock.sleeperCount(), 0u);
}

TEST_F(PersonRequestFlow, CancelledCallEndsCancelledEvenBeforeItsAlertShows) {
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = ask(JSONValue::object({}), stop.get_token());
    EXPECT_EQ(loop.finish(cancelled), answer("cancelled"));
    EXPECT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.open().empty());
    EXPECT_EQ(loop.clock.sleeperCount(), 0u) << "its time-out is gone too";

    std::stop_source later;
    auto waiting = ask(JSONValue::object({}), later.get_token());
    loop.main.poll();
    later.request_stop();
    EXPECT_EQ(loop.finish(waiting), answer("cancelled"));
    EXPECT_TRUE(presenter.open().empty());
}

// Nobody was asked: the agent hears that in those words, never an answer that reads as the person's.
TEST(PersonRequestWithoutWindows, NobodyCanAnswerSoItIsRefusedAtOnce) {
    MainLoop loop;
    auto refusal = [&](std::future<JSONValue> pending) {
        try {
            return "answered " + loop.finish(pending).encoded();
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
    };
    const std::string refused = "unavailable: Nothing can ask the person for help right now.";
    auto requests = std::make_shared<PersonRequests>(nullptr, loop.main.executor(), loop.clock, false);
    EXPECT_EQ(refusal(loop.start(requests->ask(JSONValue::object({{"timeoutSeconds", 300}})))), refused);
    EXPECT_EQ(loop.clock.sleeperCount(), 0u);

    // A presenter that reached no display, before or after the alert showed.
    ScriptedPresenter presenter;
    auto shown = std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, false);
    auto unshown = loop.start(shown->ask(JSONValue::object({})));
    loop.main.poll();
    ASSERT_EQ(presenter.shown.size(), 1u);
    presenter.shown[0].pressed(AlertPresenter::notShown);
    EXPECT_EQ(refusal(std::move(unshown)), refused);
    EXPECT_TRUE(presenter.open().empty());
    EXPECT_EQ(shown->pendingCount(), 0u);

    // Nothing installed to ask through.
    PersonRequests::install(nullptr);
    EXPECT_EQ(refusal(loop.start(PersonRequests::askShared(JSONValue::object({})))), refused);
}

TEST(PersonRequestSelfTest, AlertStaysBehindAndStillTimesOut) {
    MainLoop loop;
    ScriptedPresenter presenter;
    auto requests = std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, true);
    auto waiting = loop.start(requests->ask(JSONValue::object({{"timeoutSeconds", 1}})));
    loop.main.poll();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].alert.behindOtherWindows);
    loop.advance(1s);
    EXPECT_EQ(loop.finish(waiting), PersonRequests::answer("timedOut"));
}

} // namespace
} // namespace obrisk::testing
