// An agent asks the person for help through the headless app that the command-line tool started: on a
// display the app can reach the alert shows in a window of its own and the person's press is the
// answer; with none, nobody can be asked and the agent is told so.

#include "AgentAppFixture.h"
#include "ControlPresses.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct HeadlessHelp : testing::AgentAppFixture {
    std::vector<std::string> askFor(const std::string& message) const {
        return {"request_person", "sim:" + phone.udid, "--message", message, "--timeoutSeconds", "120"};
    }
};

// No display named, or one named that nothing answers (the alert window then finds none).
TEST_F(HeadlessHelp, WithNoDisplayToReachTheAgentIsToldNobodyCanBeAsked) {
    const std::vector<std::string> plain = environment;
    for (const char* display : {"", "nowhere-to-show"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + display);
        environment = plain;
        if (*display != '\0') {
            environment.push_back(std::string("DISPLAY=") + display);
        }
        auto app = launch();
        testing::ChildResult asked = client(askFor("Please sign in with the test account"));
        EXPECT_EQ(asked.status, 1) << asked.out << asked.err << log;
        EXPECT_NE(asked.err.find("Nothing can ask the person for help right now."), std::string::npos)
            << asked.err;
        EXPECT_EQ(asked.out.find("cancelled"), std::string::npos) << asked.out;
        EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
    }
}

// The person sees the agent's words in the alert and presses Done.
struct HeadlessHelpOnXvfb : HeadlessHelp { };

TEST_F(HeadlessHelpOnXvfb, TheAlertShowsOnTheDisplayAndThePersonsPressIsTheAnswer) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the alert";
    }
    for (const std::string& entry : screen.appEnvironment()) {
        environment.push_back(entry);
    }
    auto app = launch();
    testing::SpawnedChild asking(bin("obrisk-devices"), askFor("Please sign in with the test account"),
                                 {.environment = environment, .output = true, .error = true});
    auto words = screen.controls().waitFor(testing::showing("Please sign in with the test account"), 90s);
    ASSERT_TRUE(words) << screen.controls().lastRead() << log;
    EXPECT_TRUE(screen.controls().find(testing::showing("An agent needs your help")));
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(std::filesystem::path(keep && *keep ? keep : home.root.string()) /
                      "headless-help-alert.png");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Done", "push button"), 60s, "Done"));

    std::string answer;
    EXPECT_TRUE(testing::readUntil(asking.output(), answer, "}", 60s)) << answer << log;
    EXPECT_NE(answer.find(R"("answered":true)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("status":"done")"), std::string::npos) << answer;
    EXPECT_EQ(asking.wait(), 0);
    EXPECT_TRUE(
        screen.controls().waitUntilGone(testing::showing("Please sign in with the test account"), 30s))
        << "the alert is still on the screen:\n"
        << screen.controls().lastRead();
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

} // namespace
} // namespace obrisk
