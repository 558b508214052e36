// The main road as an agent walks it, from outside: the built headless app serves its control
// socket over a booted testbed simulator, and obrisk-devices (and mcp, through the official client)
// drives the phone from processes of their own — list, open, read the screen, tap the notes app by
// its label, type and find the text in the next snapshot, read words off the picture, scroll the
// catalogue to a row, take a screenshot, turn the phone, read logs and close with linger — while a
// second client is refused the held device.
// Without the person's consent ahead of time the headless app refuses; Ctrl-C ends it in order and
// lets every reservation go. A screenshot right after typing shows the last key.

#include "AgentAppFixture.h"
#include "OnPath.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "ShellSession.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::frontmost;

using testing::centreY;
using testing::ShellSession;
using testing::shown;

using MainRoad = testing::AgentAppFixture;

// Waits, through the agent's own tool, until the phone's tree shows `selector` (tool arguments): an
// agent acts on an element, or reads what a change made, once the phone shows it.
void waitFor(ShellSession& agent, const std::string& selector) {
    auto shows = agent.ask("wait " + selector + " --timeoutMs 60000", "\"matched\":true");
    EXPECT_TRUE(shows.holds) << shown(shows);
}

TEST_F(MainRoad, AnAgentDrivesTheTestbedPhoneFromOutsideAndCtrlCLetsEverythingGo) {
    auto app = launch();
    const std::string device = "sim:" + phone.udid;

    testing::ChildResult listed = client({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err << log;
    EXPECT_NE(listed.out.find(device), std::string::npos) << listed.out;

    ShellSession agent(device, environment);
    // The home screen, read as the element tree: the notes app's icon is there by its label.
    waitFor(agent, "--selector.text Notes");
    auto springboard = agent.ask("snapshot --format text", "Notes");
    EXPECT_TRUE(springboard.holds) << shown(springboard) << log;

    auto tapped = agent.ask("tap --selector.text Notes", "\n");
    EXPECT_TRUE(tapped.holds) << shown(tapped);
    EXPECT_TRUE(eventually([&] { return frontmost(phone) == "com.apple.mobilenotes"; })) << frontmost(phone);

    const std::string note = "Milk and eggs";
    waitFor(agent, "--selector.text Title");
    auto typed = agent.ask("type --selector.text Title --text \"" + note + "\"", "\n");
    EXPECT_TRUE(typed.holds) << shown(typed);
    waitFor(agent, "--selector.text \"" + note + "\"");
    auto reread = agent.ask("snapshot --format text", note);
    EXPECT_TRUE(reread.holds) << "the typed text is in the next snapshot: " << shown(reread);
    // Fill clears what is there (Command-A, Delete on the hardware keyboard) before it types.
    auto filled = agent.ask("fill --selector.text Title --text \"Bread\"", "\n");
    EXPECT_TRUE(filled.err.empty()) << shown(filled);
    auto refilled = agent.ask("snapshot --format text", "Bread");
    EXPECT_TRUE(refilled.holds && refilled.out.find(note) == std::string::npos) << shown(refilled);

    // The catalogue's rows below the fold come into view by scrolling.
    agent.ask("press --key home", "\n");
    waitFor(agent, "--selector.text Catalogue");
    auto catalogue = agent.ask("tap --selector.text Catalogue", "\n");
    EXPECT_TRUE(catalogue.holds) << shown(catalogue);
    EXPECT_TRUE(eventually([&] { return frontmost(phone) == "local.obrisk.testbed.Catalogue"; }))
        << frontmost(phone);
    // Every row is in the tree once the list shows; the last one's line ends the answer.
    waitFor(agent, "--selector.text \"Item 200\"");
    auto before = agent.ask("snapshot --format text", "\"Item 200\"");
    EXPECT_GT(centreY(before.out, "Item 40"), 1.0) << "row 40 starts below the fold: " << shown(before);
    auto scrolled = agent.ask("scroll_to --selector.text \"Item 40\"", "\n");
    EXPECT_NE(scrolled.out.find("\"found\":true"), std::string::npos) << shown(scrolled);
    auto after = agent.ask("snapshot --format text", "\"Item 200\"");
    const double shownAt = centreY(after.out, "Item 40");
    EXPECT_TRUE(shownAt > 0.0 && shownAt < 1.0)
        << "row 40 is on screen at " << shownAt << ": " << shown(after) << "\nscroll: " << shown(scrolled);

    fs::path upright = home.root / "upright.png";
    auto shot = agent.ask("screenshot --format png --out " + upright.string(), upright.string());
    EXPECT_TRUE(shot.holds) << shown(shot);
    EXPECT_EQ(testing::pngSize(upright), std::make_pair(1170u, 2532u));

    auto logs = agent.ask("logs --limit 50", "\n");
    EXPECT_TRUE(logs.err.empty() && logs.out.size() > 1) << shown(logs);

    // Another client meets the device held by this session.
    testing::ChildResult second = client({"tap", device, "--x", "0.5", "--y", "0.5"});
    EXPECT_NE(second.status, 0) << second.out;
    EXPECT_NE(second.err.find("busy: Another agent holds " + device), std::string::npos) << second.err;

    auto closed = agent.ask("close --linger", "\n");
    EXPECT_TRUE(closed.err.empty()) << shown(closed);
    EXPECT_EQ(agent.end(), agent.expectedStatus());

    // A one-shot call leaves the device warm for the next; a later `close` lets it go.
    testing::ChildResult warmed = client({"tap", device, "--x", "0.5", "--y", "0.5"});
    EXPECT_EQ(warmed.status, 0) << warmed.err;
    testing::ChildResult letGo = client({"close", device});
    EXPECT_EQ(letGo.status, 0) << letGo.err;
    EXPECT_NE(letGo.out.find("\"released\":true"), std::string::npos) << letGo.out;

    // Ctrl-C in the app's terminal: an orderly quit that releases the lingering reservation too.
    EXPECT_EQ(quitWith(*app, SIGINT), 0) << log;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty()) << "every reservation is let go";
    EXPECT_FALSE(fs::exists(home.socket()));
}

// Opens the notes app from the home screen through the agent's own tool, until its title field shows.
template <class Phone>
void openNotes(ShellSession& agent, const Phone& phone) {
    waitFor(agent, "--selector.text Notes");
    auto notes = agent.ask("tap --selector.text Notes", "\n");
    EXPECT_TRUE(notes.holds) << shown(notes);
    EXPECT_TRUE(eventually([&] { return frontmost(phone) == "com.apple.mobilenotes"; })) << frontmost(phone);
    waitFor(agent, "--selector.text Title");
}

// The words recognised inside the title field of a screenshot file, whose centre is the fraction
// `centre` of its height: the band around it, short of the field's border on either side (the
// recogniser reads nothing of a word boxed in by it).
std::string wordsInField(const fs::path& file, double centre) {
    std::optional<std::string> bytes = readWholeFile(file);
    std::optional<BGRAImage> picture = bytes ? ImageDecoder::decode(*bytes) : std::nullopt;
    if (!picture) {
        return "(no picture)";
    }
    auto at = [](double fraction, std::size_t whole) {
        return std::min(whole,
                        static_cast<std::size_t>(std::max(0.0, fraction) * static_cast<double>(whole)));
    };
    const std::size_t top = at(centre - 0.04, picture->height), bottom = at(centre + 0.04, picture->height);
    const std::size_t left = at(0.06, picture->width), right = at(0.92, picture->width);
    RasterImage band;
    band.width = static_cast<int>(right - left);
    band.height = static_cast<int>(bottom - top);
    band.bytesPerRow = (right - left) * 4;
    for (std::size_t y = top; y < bottom; ++y) {
        const auto row =
            picture->pixels.begin() + static_cast<std::ptrdiff_t>((y * picture->width + left) * 4);
        band.pixels.insert(band.pixels.end(), row, row + static_cast<std::ptrdiff_t>(band.bytesPerRow));
    }
    std::string words;
    TesseractRecognizer recognizer;
    for (const TextObservation& run : recognizer.recognize(band, {})) {
        if (run.top) {
            words += run.top->text + " ";
        }
    }
    return words;
}

// A screenshot taken as soon as `type` has answered shows every key it typed: the title field's
// word is read off each screenshot (the phone draws each key a frame after it takes it).
TEST_F(MainRoad, AScreenshotRightAfterTypingShowsTheLastKey) {
    auto app = launch();
    ShellSession agent("sim:" + phone.udid, environment);
    openNotes(agent, phone);
    auto tree = agent.ask("snapshot --format text", "Title");
    const double field = testing::centreY(tree.out, "Title");
    ASSERT_GT(field, 0.0) << shown(tree);

    const fs::path shot = home.root / "typed.png";
    for (const std::string word : {"Hello", "Window", "Marble", "Copper", "Garden", "Silver"}) {
        SCOPED_TRACE(word);
        auto typed = agent.ask("fill --selector.id notes.title --text " + word, "\n");
        ASSERT_TRUE(typed.err.empty()) << shown(typed);
        auto taken = agent.ask("screenshot --format png --out " + shot.string(), shot.string());
        ASSERT_TRUE(taken.holds) << shown(taken);
        const std::string seen = wordsInField(shot, field);
        EXPECT_NE(seen.find(word), std::string::npos) << "the screenshot's title reads: " << seen;
    }
    EXPECT_EQ(quitWith(*app, SIGINT), 0) << log;
}

// Words are read off the screen's picture, upright whichever way the phone is turned: the notes app's
// heading and its keyboard's Done, in portrait and in landscape.
TEST_F(MainRoad, TextOnThePictureIsRecognisedAndThePictureTurnsWithThePhone) {
    auto app = launch();
    ShellSession agent("sim:" + phone.udid, environment);
    // The keyboard (and its Done) comes with the title field's focus, once the field is there to tap
    // and the picture has drawn the keyboard.
    openNotes(agent, phone);
    auto title = agent.ask("tap --selector.text Title", "\n");
    EXPECT_TRUE(title.holds) << shown(title);
    auto keyboard = agent.ask("wait --text Done --match exact --timeoutMs 60000", "\"matched\":true");
    EXPECT_TRUE(keyboard.holds) << shown(keyboard);
    auto recognised = agent.ask("ocr", "\"text\":\"Done\"");
    EXPECT_TRUE(recognised.holds) << shown(recognised);
    EXPECT_NE(recognised.out.find("\"text\":\"Notes\""), std::string::npos) << shown(recognised);

    auto rotated = agent.ask("orientation --orientation landscapeLeft", "\n");
    EXPECT_TRUE(rotated.holds) << shown(rotated);
    fs::path sideways = home.root / "sideways.png";
    auto shot = agent.ask("screenshot --format png --out " + sideways.string(), sideways.string());
    EXPECT_TRUE(shot.holds) << shown(shot);
    EXPECT_EQ(testing::pngSize(sideways), std::make_pair(2532u, 1170u)) << "the picture turns with the phone";
    auto sidewaysKeyboard = agent.ask("wait --text Done --match exact --timeoutMs 60000", "\"matched\":true");
    EXPECT_TRUE(sidewaysKeyboard.holds) << shown(sidewaysKeyboard);
    auto turned = agent.ask("ocr", "\"text\":\"Done\"");
    EXPECT_TRUE(turned.holds) << "words are read upright on the turned picture: " << shown(turned);
    EXPECT_NE(turned.out.find("\"text\":\"Notes\""), std::string::npos) << shown(turned);
    EXPECT_EQ(agent.end(), agent.expectedStatus());
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

TEST_F(MainRoad, TheSameThroughTheToolServerWithTheOfficialClient) {
    const std::string node = testing::onPath("node");
    if (node.empty()) {
        GTEST_SKIP() << "node is not installed, so the tool server's client cannot run";
    }
    const fs::path tests = OBRISK_TESTS_DIR;
    ASSERT_TRUE(fs::exists(tests / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "The client package is missing: run npm ci --prefix " << tests << " (scripts/test does).";
    auto app = launch();
    const std::string device = "sim:" + phone.udid;
    const std::string note = "Bread and honey";

    testing::ChildResult walked =
        testing::runChild(node, {(tests / "e2e" / "mcp-main-road.mjs").string(), bin("mcp"), device, note},
                          {}, &environment, std::chrono::minutes(4));
    ASSERT_EQ(walked.status, 0) << walked.out << walked.err << log;
    const testing::NotedSteps noted(walked.out);
    auto text = [&](const char* step) { return noted.text(step); };
    auto failed = [&](const char* step) { return noted.failed(step); };
    for (const char* step : {"list", "home", "openNotes", "type", "reread", "ocr", "goHome", "openCatalogue",
                             "scroll", "scrolled", "screenshot", "logs", "rotate", "sideways"}) {
        EXPECT_FALSE(failed(step)) << step << ": " << text(step);
    }
    EXPECT_NE(text("list").find(device), std::string::npos) << text("list");
    EXPECT_NE(text("home").find("Notes"), std::string::npos) << text("home");
    EXPECT_NE(text("reread").find(note), std::string::npos) << text("reread");
    EXPECT_NE(text("ocr").find("\"text\":\"Notes\""), std::string::npos)
        << "the app's heading is read off the picture: " << text("ocr");
    double shownAt = centreY(text("scrolled"), "Item 40");
    EXPECT_TRUE(shownAt > 0.0 && shownAt < 1.0) << "row 40 scrolled into view: " << text("scrolled");
    auto size = [&](const char* step) {
        const JSONValue* entry = noted.seen[step];
        const JSONValue* pair = entry ? (*entry)["size"] : nullptr;
        return pair ? pair->encoded() : std::string("none");
    };
    EXPECT_EQ(size("screenshot"), "[1170,2532]");
    EXPECT_EQ(size("sideways"), "[2532,1170]") << "the picture turns with the phone";
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());
}

// Nobody gave agents the use of virtual devices and there is no window to ask in: the headless app
// refuses the open, and the device stays free.
struct MainRoadWithoutConsent : testing::AgentAppFixture {
    MainRoadWithoutConsent() : AgentAppFixture(false) { }
};

TEST_F(MainRoadWithoutConsent, TheHeadlessAppRefusesWithoutAskingAnyone) {
    auto app = launch();
    testing::ChildResult tapped = client({"tap", "sim:" + phone.udid, "--x", "0.5", "--y", "0.5"});
    EXPECT_EQ(tapped.status, 1) << tapped.out;
    EXPECT_NE(tapped.err.find("notGranted: Nothing can ask the person about Agent Phone"), std::string::npos)
        << tapped.err;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());

    // The person allows it in the settings file, as the first-run text says, while the app runs: a
    // half-written file changes nothing, the finished one takes effect without a restart.
    const fs::path settings = home.root / "config" / "Obrisk" / "settings.json";
    std::ofstream(settings) << R"({"agentsMayUseAllVirtualDevices": tr)";
    std::ofstream(settings) << R"({"agentsMayUseAllVirtualDevices": true})";
    testing::ChildResult allowed;
    EXPECT_TRUE(eventually([&] {
        allowed = client({"tap", "sim:" + phone.udid, "--x", "0.5", "--y", "0.5"});
        return allowed.status == 0;
    })) << allowed.err;
    EXPECT_FALSE(fs::exists(settings.string() + ".corrupt"));
    EXPECT_EQ(quitWith(*app, SIGTERM), 0) << log;
}

} // namespace
} // namespace obrisk
