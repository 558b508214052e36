#include "App/Control/AgentControl.h"
#include "App/Control/AgentPresence.h"
#include "App/Control/ControlPrompts.h"
#include "App/Control/MainLoop.h"
#include "App/Control/ScriptedPresenter.h"
#include "App/Feedback/ErrorLog.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include <deque>

namespace obrisk::testing {
namespace {

ControlDevice device(std::string id, ControlDeviceKind kind = ControlDeviceKind::simulator) {
    ControlDevice record;
    record.id = id;
    record.kind = kind;
    record.name = "Name of " + id;
    return record;
}

TEST(ControlPromptsAlerts, TextAndButtonsByRequest) {
    const std::string virtualText = "It can see the screen and use the device until it closes it.";
    const std::string phoneText =
        "It can see this phone's screen, including anything personal on it, and touch it, "
        "until it closes it. You'll be asked each time.";
    const std::vector<std::string> two{"Don't Allow", "Allow"};
    const std::vector<std::string> three{"Don't Allow", "Allow", "Allow All Simulators and Emulators"};
    const std::string projectText = "/src/Shop isn't in a folder you added to the Build panel. Building runs "
                                    "the project's own build scripts on this computer. You'll be asked each "
                                    "time.";
    struct Case {
        ControlDeviceKind kind;
        bool erase;
        std::string project;
        std::string title;
        std::string body;
        std::vector<std::string> buttons;
    } cases[] = {
        {ControlDeviceKind::simulator, false, "", "Let Codex control Name of d?", virtualText, three},
        {ControlDeviceKind::emulator, false, "", "Let Codex control Name of d?", virtualText, three},
        {ControlDeviceKind::iPhone, false, "", "Let Codex control Name of d?", phoneText, two},
        {ControlDeviceKind::androidPhone, false, "", "Let Codex control Name of d?", phoneText, two},
        {ControlDeviceKind::simulator, true, "", "Let Codex erase Name of d?",
         "Everything on this simulator is deleted.", two},
        // A build is asked about each time: no button answers it for every virtual device.
        {ControlDeviceKind::simulator, false, "/src/Shop", "Let Codex build and run a project on Name of d?",
         projectText, two},
        {ControlDeviceKind::androidPhone, false, "/src/Shop",
         "Let Codex build and run a project on Name of d?", projectText, two},
    };
    // The label of an agent that has not named itself reads as part of the sentence.
    ControlGrants::Request unnamed{"r-1", device("d", ControlDeviceKind::simulator), "An agent (a, pid 42)",
                                   false};
    EXPECT_EQ(ControlPrompts::alertFor(unnamed, false).title, "Let an agent (a, pid 42) control Name of d?");
    unnamed.client = "An agentic tool";
    EXPECT_EQ(ControlPrompts::alertFor(unnamed, false).title, "Let An agentic tool control Name of d?");
    // An emulator is named as the device list names it; every other device keeps its name as it is.
    ControlDevice avd = device("avd:Pixel_Test", ControlDeviceKind::emulator);
    avd.name = "Pixel_Test";
    EXPECT_EQ(ControlPrompts::alertFor({"r-2", avd, "Codex", false}, false).title,
              "Let Codex control Pixel Test?");
    ControlDevice simulator = device("sim:S");
    simulator.name = "QA_Phone";
    EXPECT_EQ(ControlPrompts::alertFor({"r-3", simulator, "Codex", false}, false).title,
              "Let Codex control QA_Phone?");
    for (const Case& c : cases) {
        ControlGrants::Request request{"r-1", device("d", c.kind), "Codex", c.erase, c.project};
        AlertRequest alert = ControlPrompts::alertFor(request, false);
        EXPECT_EQ(alert, (AlertRequest{"r-1", c.title, c.body, c.buttons, false})) << rawValue(c.kind);
        EXPECT_EQ(ControlPrompts::answersFor(request).size(), c.buttons.size());
    }
    EXPECT_TRUE(ControlPrompts::alertFor({"r-1", device("d"), "Codex", false}, true).behindOtherWindows);
}

class ConsentFlow : public ::testing::Test {
protected:
    ConsentFlow() {
        prompts->addMenuItem(false);
        loop.await(prompts->attach(settings));
    }

    std::future<void> authorize(const ControlDevice& record, bool isErase = false) {
        return loop.start(grants->authorize(record, "\"Codex\" (codex, pid 42)", isErase, false,
                                            CallContext(stops.emplace_back().get_token())));
    }
    std::string outcome(std::future<void>& pending) {
        try {
            loop.finish(pending);
            return "allowed";
        } catch (const ControlError& error) {
            return error.reason();
        } catch (const Cancelled&) {
            return "cancelled";
        }
    }

    MainLoop loop;
    MemorySettings settings;
    ScriptedPresenter presenter;
    std::shared_ptr<ControlGrants> grants =
        std::make_shared<ControlGrants>(loop.main.executor(), false, std::chrono::seconds(120), loop.clock);
    std::shared_ptr<ControlPrompts> prompts =
        std::make_shared<ControlPrompts>(grants, presenter, loop.main.executor(), false);
    std::deque<std::stop_source> stops;
};

TEST_F(ConsentFlow, EachAlertAnswersItsOwnRequestAndClosesAtOnce) {
    auto first = authorize(device("sim-a"));
    auto second = authorize(device("phone-b", ControlDeviceKind::androidPhone));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 2u);

    presenter.press(1, "Allow");
    EXPECT_EQ(presenter.open().size(), 1u) << "closed before the grants took the answer";
    EXPECT_EQ(outcome(second), "allowed");
    EXPECT_FALSE(MainLoop::ready(first));

    presenter.press(0, "Don't Allow");
    EXPECT_EQ(outcome(first), "The person hasn't allowed agent control of Name of sim-a.");
    EXPECT_TRUE(presenter.open().empty());
    // A late press on a closed alert changes nothing.
    presenter.press(0, "Allow");
    loop.main.poll();
    EXPECT_EQ(prompts->openCount(), 0u);
}

TEST_F(ConsentFlow, UnansweredAlertClosesAtTheTimeOutAndACancelledCallClosesItsAlert) {
    auto waiting = authorize(device("sim-a"));
    loop.main.poll();
    loop.advance(119s);
    EXPECT_EQ(presenter.open().size(), 1u);
    loop.advance(1s);
    EXPECT_EQ(outcome(waiting), "The person hasn't allowed agent control of Name of sim-a.");
    EXPECT_TRUE(presenter.open().empty());

    auto cancelled = authorize(device("sim-b"));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 1u);
    stops.back().request_stop();
    EXPECT_EQ(outcome(cancelled), "cancelled");
    loop.main.poll();
    EXPECT_TRUE(presenter.open().empty());
}

TEST_F(ConsentFlow, AllowAllIsStoredAndCheckedAndStillAsksForErase) {
    auto first = authorize(device("sim-a"));
    loop.main.poll();
    presenter.press(0, "Allow All Simulators and Emulators");
    EXPECT_EQ(outcome(first), "allowed");
    loop.main.poll();
    EXPECT_EQ(settings.boolean(ControlPrompts::allowAllKey), true);
    EXPECT_TRUE(presenter.item->checked);

    auto other = authorize(device("avd:Pixel_8", ControlDeviceKind::emulator));
    EXPECT_EQ(outcome(other), "allowed");
    EXPECT_EQ(presenter.shown.size(), 1u);
    auto erase = authorize(device("sim-b"), true);
    loop.main.poll();
    EXPECT_EQ(presenter.shown.size(), 2u);
    presenter.press(1, "Allow");
    EXPECT_EQ(outcome(erase), "allowed");

    // Turning the item off: the check mark follows the grants, not the click.
    presenter.item->chosen();
    EXPECT_TRUE(presenter.item->checked);
    loop.main.poll();
    EXPECT_FALSE(presenter.item->checked);
    EXPECT_EQ(settings.boolean(ControlPrompts::allowAllKey), false);
    auto asksAgain = authorize(device("sim-c"));
    loop.main.poll();
    EXPECT_EQ(presenter.open().size(), 1u);
    presenter.press(2, "Don't Allow");
    outcome(asksAgain);
}

// The model's hooks: its Disconnect All refuses what the person was still being asked (nothing
// before agent control has bound the prompts), and problem reports list the presence's calls.
TEST_F(ConsentFlow, TheModelsHooksRefuseOpenAlertsAndListTheAgentsCalls) {
    auto first = authorize(device("sim-a"));
    auto second = authorize(device("phone-b", ControlDeviceKind::androidPhone));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 2u);

    ErrorLog log{20};
    auto presence = std::make_shared<AgentPresence>(loop.main.executor(), &log);
    auto hooks = std::make_shared<AgentModelHooks>(presence);
    std::shared_ptr<AgentConsentPrompts> model = hooks;
    model->refusePendingPrompts();
    loop.main.poll();
    EXPECT_EQ(presenter.open().size(), 2u);

    hooks->bind(prompts);
    model->refusePendingPrompts();
    EXPECT_TRUE(presenter.open().empty());
    EXPECT_EQ(outcome(first), "The person hasn't allowed agent control of Name of sim-a.");
    EXPECT_EQ(outcome(second), "The person hasn't allowed agent control of Name of phone-b.");

    auto started = std::chrono::system_clock::now();
    presence->record({.id = "c1", .device = "sim-a", .tool = "device_tap", .started = started});
    presence->record({.id = "c1",
                      .device = "sim-a",
                      .tool = "device_tap",
                      .started = started,
                      .duration = 0.5,
                      .error = "busy",
                      .failed = true});
    presence->record({.id = "c2", .device = "sim-a", .tool = "device_swipe", .started = started});
    std::vector<RecentAgentCalls::Call> calls = std::static_pointer_cast<RecentAgentCalls>(hooks)->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "device_tap");
    EXPECT_EQ(calls[0].started, started);
    EXPECT_EQ(calls[0].durationSeconds, 0.5);
    EXPECT_TRUE(calls[0].failed);
    EXPECT_EQ(calls[0].errorText, "busy");
    EXPECT_EQ(calls[1].tool, "device_swipe");
    EXPECT_FALSE(calls[1].durationSeconds);
}

TEST(ConsentFlowWithoutMenu, RequestsWaitingBeforeTheAlertsCouldShowAreShownOnce) {
    MainLoop loop;
    MemorySettings settings;
    ScriptedPresenter presenter;
    presenter.hasMenu = false;
    auto grants =
        std::make_shared<ControlGrants>(loop.main.executor(), false, std::chrono::seconds(120), loop.clock);
    auto prompts = std::make_shared<ControlPrompts>(grants, presenter, loop.main.executor(), true);
    prompts->addMenuItem(true);
    EXPECT_FALSE(prompts->menuItem());
    // No presenter yet: the grants refuse at once, nothing is shown.
    auto early = loop.start(grants->authorize(device("sim-a"), "Codex", false, false, {}));
    EXPECT_THROW(loop.finish(early), ControlError);

    loop.await(prompts->attach(settings));
    auto waiting = loop.start(grants->authorize(device("sim-a"), "Codex", false, false, {}));
    loop.main.poll();
    prompts->present(loop.await(grants->pendingRequests()).at(0)); // shown twice: one alert
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].alert.behindOtherWindows);
    presenter.press(0, "Allow All Simulators and Emulators");
    loop.finish(waiting);
    loop.main.poll();
    EXPECT_EQ(settings.boolean(ControlPrompts::allowAllKey), true);
}

} // namespace
} // namespace obrisk::testing
