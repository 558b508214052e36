#include "App/Android/AndroidBackendMakers.h"
#include "App/Control/AgentControl.h"
#include "App/Control/MainLoop.h"
#include "App/Control/PersonRequests.h"
#include "App/Control/ScriptedPresenter.h"
#include "App/Shell/Main/AppModelParts.h"
#include "App/Shell/Main/AppSimulators.h"
#include "App/iPhone/IPhoneBackendMakers.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/Tools.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

// A simulator's device_request_person and the approval of an app data export reach the person
// through the control plane's prompts, and an agent that goes takes its prompt down.
TEST(AppSimulatorsAgents, TheControllersPersonIsTheControlPlanesPrompt) {
    MainLoop loop;
    ScriptedPresenter presenter;
    SimulatorController::Options options = AppSimulators::agentOptions(Tools::shared(), nullptr);
    ASSERT_TRUE(options.askPerson);
    // Nobody can answer before the control plane has installed its prompts, and the agent hears so.
    try {
        loop.await(options.askPerson(JSONValue::object({}), {}));
        ADD_FAILURE() << "answered with nobody to ask";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), PersonRequests::nobodyToAsk);
    }

    PersonRequests::install(
        std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, false));
    auto asked = loop.start(options.askPerson(JSONValue::object({{"message", "Sign in"}}), {}));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 1u);
    EXPECT_EQ(presenter.open().front().title, "An agent needs your help");
    presenter.press(0, "Done");
    EXPECT_EQ(loop.finish(asked), PersonRequests::answer("done"));

    std::stop_source gone;
    auto dropped = loop.start(options.askPerson(JSONValue::object({}), gone.get_token()));
    loop.main.poll();
    ASSERT_EQ(presenter.open().size(), 1u);
    gone.request_stop();
    EXPECT_EQ(loop.finish(dropped), PersonRequests::answer("cancelled"));
    EXPECT_TRUE(presenter.open().empty());
    PersonRequests::install(nullptr);
}

// On an Android device and a wired iPhone too, an agent's device_request_person reaches the person
// through the control plane's prompts, and the agent that goes takes its alert down.
TEST(AppSimulatorsAgents, AnAndroidDevicesAndAnIPhonesPersonIsTheControlPlanesPromptToo) {
    MainLoop loop;
    ScriptedPresenter presenter;
    ExecutorPool control{AgentControl::controlThreads};
    MemorySettings settings;
    std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> android;
    std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> iPhone;
    AppModelParts model{
        loop.main,
        settings,
        control.executor(),
        {.headless = true,
         .android = [&](AndroidBackendOptions& options) { android = options.controllers.requestPerson; },
         .iPhone = [&](IPhoneBackendOptions& options) { iPhone = options.requestPerson; }}};
    ASSERT_TRUE(android && iPhone);
    PersonRequests::install(
        std::make_shared<PersonRequests>(&presenter, loop.main.executor(), loop.clock, false));
    for (const auto* ask : {&android, &iPhone}) {
        std::stop_source gone;
        auto dropped = loop.start((*ask)(JSONObject{{"message", JSONValue("Unlock it")}}, gone.get_token()));
        loop.main.poll();
        ASSERT_EQ(presenter.open().size(), 1u);
        EXPECT_EQ(presenter.open().front().title, "An agent needs your help");
        gone.request_stop();
        EXPECT_EQ(loop.finish(dropped), PersonRequests::answer("cancelled"));
        EXPECT_TRUE(presenter.open().empty()) << "the alert goes with its agent";
    }
    PersonRequests::install(nullptr);
}

} // namespace
} // namespace obrisk::testing
