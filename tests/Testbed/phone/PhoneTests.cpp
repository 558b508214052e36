/*
 * Drives a Phone inside the test process with touches, buttons, keys and URLs, and reads the
 * outcome from its element tree, its saved state, its pixels and the calls it makes on its host.
 * Time stands still unless a test moves the fixture's clock, and work that falls due with time is
 * run by calling advance() after that. Most tests go through the fixture's find, tap and drag,
 * which look elements up by label and touch the middle of their frames. The crash report test
 * needs no phone: it writes reports to a private folder and reads them back through the
 * simulator's own reader.
 */
#include "Devices/Simulator/Controller/SimulatorCrashReports.h"
#include "Runtime/Paths.h"
#include "TestbedCrashReport.h"
#include "TestbedFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

// Stands in for the machine under the phone: it starts no real process, hands out numbers as pids
// and keeps what the phone asked for, so that tests can compare it afterwards.
struct RecordingHost : PhoneHost {
    int nextPID = 500;
    std::map<std::string, int> started;
    std::vector<std::string> stopped;
    std::vector<std::string> lines;
    std::vector<std::string> crashes;
    void crashed(const std::string& bundleID, const std::string&) override { crashes.push_back(bundleID); }
    // The first app started gets 500, the next 501. An app started again gets a new number, which
    // replaces its old one in the map.
    int startApp(const std::string& bundleID) override { return started[bundleID] = nextPID++; }
    void stopApp(const std::string& bundleID) override { stopped.push_back(bundleID); }
    void log(const std::string&, const std::string& message) override { lines.push_back(message); }
    // Each batch an app wrote in one moment.
    std::vector<std::vector<PhoneLogLine>> batches;
    // Whole batches arrive here and single messages in log(), so a test can tell lines written in
    // one moment from lines written one by one. Chatter is the one app expected to write this way.
    void logAll(const std::string& bundleID, const std::vector<PhoneLogLine>& batch) override {
        EXPECT_EQ(bundleID, "local.obrisk.testbed.Chatter");
        batches.push_back(batch);
    }
};

// The phone holds a pointer to host and reads the clock through this, so host and now are declared
// before it: members are built in that order and destroyed in reverse.
struct PhoneFixture : ::testing::Test {
    PhoneFixture() { ensureQtApplication(); }

    RecordingHost host;
    // Tests add to this value by hand; nothing waits in real time, which makes limits such as five
    // seconds exact.
    Phone::Clock::time_point now = Phone::Clock::time_point(100s);
    Phone phone{{.host = &host,
                 .springBoardPID = 7,
                 .now = [this] { return now; },
                 .timeText = [] { return std::string("9:41"); }}};

    // With no pid the tree is that of the app in front; 7 is the pid SpringBoard was given above.
    // Both results are dereferenced unchecked, so use these only where such a tree exists.
    PhoneElement tree() { return *phone.elementTree(std::nullopt); }
    PhoneElement springBoard() { return *phone.elementTree(7); }

    // The element with that label in the front app or in SpringBoard.
    std::optional<PhoneElement> find(const std::string& label, std::int64_t automation = -1) {
        // The front app is searched first, so a label both trees hold gives the app's element.
        // Left at -1, the role does not have to be named: the Checkout test finds a static text
        // that way.
        if (auto found = findElement(tree(), labelled(label, automation))) {
            return found;
        }
        return findElement(springBoard(), labelled(label, automation));
    }

    // The second before the touch keeps it apart from whatever came before, and the 50 ms hold
    // stays far below the long press, which has not yet begun at 400 ms. advance() is not called
    // here, so a test that needs timed work done calls it itself.
    void tapAt(PhonePoint point) {
        now += 1s;
        phone.touch(PhoneTouchPhase::down, point);
        now += 50ms;
        phone.touch(PhoneTouchPhase::up, point);
    }
    // The element is looked up anew for each tap because frames move with scrolling, pages and
    // orientation. A failed ASSERT leaves this helper only, and the test that called it runs on.
    void tap(const std::string& label, std::int64_t automation = -1) {
        auto found = find(label, automation);
        ASSERT_TRUE(found) << "no element " << label;
        tapAt(found->frame.center());
    }
    // Ten moves of 10 ms divide the way evenly: from y 700 to y 300 the fifth is at 500 and the
    // tenth at 300, where the finger lifts. The edge flag goes with the down touch alone.
    void drag(PhonePoint from, PhonePoint to, bool edge = false) {
        now += 1s;
        phone.touch(PhoneTouchPhase::down, from, edge);
        for (int i = 1; i <= 10; ++i) {
            now += 10ms;
            phone.touch(PhoneTouchPhase::move,
                        {from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10});
        }
        phone.touch(PhoneTouchPhase::up, to);
    }
    std::string front() { return phone.frontmost()->bundleID; }
};

// The Checkout page carries the faults an accessibility audit is checked against: a button that
// says nothing, a target 30 points square and a note whose grey text sits on grey.
TEST_F(PhoneFixture, TheCheckoutPageCarriesItsAccessibilityFaults) {
    tap("Checkout", PhoneRole::icon);
    ASSERT_EQ(front(), "local.obrisk.testbed.Checkout");
    // This button has no label, which is its fault on purpose, so find() cannot reach it and its
    // identifier is used.
    auto remove =
        findElement(tree(), [](const PhoneElement& element) { return element.identifier == "remove"; });
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->automation, PhoneRole::button);
    EXPECT_FALSE(remove->label);
    auto help = find("Help", PhoneRole::button);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->frame.width, 30);
    EXPECT_EQ(help->frame.height, 30);
    auto note = find("Promo codes apply at the till");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->automation, PhoneRole::staticText);
    tap("Pay $42.00", PhoneRole::button);
    // The payment shows as a line in the host's log, which proves that the tap reached the
    // button's action.
    EXPECT_EQ(host.lines.back(), "Paid $42.00");
}

TEST_F(PhoneFixture, IconsOpenAppsWithTheirOwnProcessesAndHomeComesBack) {
    EXPECT_EQ(front(), "com.apple.springboard");
    EXPECT_EQ(phone.frontmost()->pid, 7);
    tap("Settings", PhoneRole::icon);
    EXPECT_EQ(front(), "com.apple.Preferences");
    // The pid in front must be the one the host handed out for this app, not SpringBoard's 7.
    EXPECT_EQ(phone.frontmost()->pid, host.started.at("com.apple.Preferences"));
    EXPECT_TRUE(find("Airplane Mode", PhoneRole::switchControl));
    // The home screen belongs to SpringBoard, not to the app.
    EXPECT_FALSE(findElement(tree(), labelled("Notes", PhoneRole::icon)));

    phone.button(PhoneButton::home, true);
    phone.button(PhoneButton::home, false);
    EXPECT_EQ(front(), "com.apple.springboard");
    tap("Notes", PhoneRole::icon);
    EXPECT_EQ(front(), "com.apple.mobilenotes");
    // Up from the bottom edge is home too; a drag that starts higher is not.
    drag({195, 700}, {195, 300});
    EXPECT_EQ(front(), "com.apple.mobilenotes");
    // This drag starts one point above the bottom of the 844 point screen and carries the edge
    // flag; the one before had neither.
    drag({195, 843}, {195, 500}, true);
    EXPECT_EQ(front(), "com.apple.springboard");
}

TEST_F(PhoneFixture, PanelFractionsFollowTheOrientation) {
    struct Case {
        PhoneOrientation orientation;
        PhonePoint expected; // of the panel point (0.25, 0.1)
        PhoneRect bounds;
    };
    // The panel point stays put while the layout turns under it. Portrait gives 0.25 * 390 = 97.5
    // and 0.1 * 844 = 84.4. In landscapeLeft x comes from the panel's height, 0.1 * 844 = 84.4,
    // and y from its width reversed, 0.75 * 390 = 292.5. Upside down reverses both, and
    // landscapeRight gives 0.9 * 844 = 759.6 and 97.5.
    std::vector<Case> cases{
        {PhoneOrientation::portrait, {97.5, 84.4}, {0, 0, 390, 844}},
        {PhoneOrientation::landscapeLeft, {84.4, 292.5}, {0, 0, 844, 390}},
        {PhoneOrientation::portraitUpsideDown, {292.5, 759.6}, {0, 0, 390, 844}},
        {PhoneOrientation::landscapeRight, {759.6, 97.5}, {0, 0, 844, 390}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(static_cast<int>(testCase.orientation));
        phone.setOrientation(testCase.orientation);
        PhonePoint point = phone.fromPanel(0.25, 0.1);
        EXPECT_NEAR(point.x, testCase.expected.x, 1e-9);
        EXPECT_NEAR(point.y, testCase.expected.y, 1e-9);
        EXPECT_EQ(phone.bounds(), testCase.bounds);
        // The tree is laid out in the same space: its root spans it and the status bar sits at its top.
        PhoneElement system = springBoard();
        EXPECT_EQ(system.frame, testCase.bounds);
        auto bar =
            findElement(system, [](const PhoneElement& e) { return e.automation == PhoneRole::statusBar; });
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->frame.width, testCase.bounds.width);
    }
}

TEST_F(PhoneFixture, CatalogueListsTwoHundredRowsAndScrolls) {
    tap("Catalogue", PhoneRole::icon);
    PhoneElement app = tree();
    auto table = findElement(app, [](const PhoneElement& e) { return e.automation == PhoneRole::table; });
    ASSERT_TRUE(table);
    // Rows off the screen are in the tree too, with frames beyond its bounds, which is how the
    // last one can be found before any scrolling.
    EXPECT_EQ(table->children.size(), 200u);
    auto last = *find("Item 200", PhoneRole::staticText);
    EXPECT_GT(last.frame.y, 844); // far below the screen
    // Forty drags of 500 points are meant to be more than the list needs. The last row must then
    // rest between 600 and 844, so the list has to reach its end and also stop there.
    for (int swipe = 0; swipe < 40; ++swipe) {
        drag({195, 700}, {195, 200});
    }
    last = *find("Item 200", PhoneRole::staticText);
    EXPECT_LT(last.frame.y + last.frame.height, 844);
    EXPECT_GT(last.frame.y, 600);
    // A drag is no tap: still the list. A tap opens the row.
    EXPECT_EQ(tree().children.size(), app.children.size());
    // A tap goes to the middle of the row's frame, so the row has to be on screen; next to the
    // last one, it is after the swipes.
    tap("Item 199", PhoneRole::staticText);
    EXPECT_TRUE(find("Add to Basket", PhoneRole::button));
    tap("Add to Basket", PhoneRole::button);
    auto added = find("In Basket", PhoneRole::button);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->selected);
    // Right from the left edge goes back.
    drag({5, 400}, {300, 400});
    // The drag above passes no edge flag: starting at x 5 is enough for going back. An item found
    // and the basket button gone mean that the list has replaced the page.
    EXPECT_TRUE(find("Item 150", PhoneRole::staticText));
    EXPECT_FALSE(find("In Basket", PhoneRole::button));
}

TEST_F(PhoneFixture, SystemAlertsBelongToSpringBoardAndTakeTheAnswer) {
    tap("Alerts", PhoneRole::icon);
    tap("Ask for Notifications", PhoneRole::button);
    auto alert =
        findElement(springBoard(), [](const PhoneElement& e) { return e.automation == PhoneRole::alert; });
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->label, "“Alerts” Would Like to Send You Notifications");
    ASSERT_EQ(alert->children.size(), 4u); // title, message and two buttons
    // The alert must be absent from the app's own tree, since a client that looks only there would
    // otherwise answer it in the wrong process.
    EXPECT_FALSE(findElement(tree(), [](const PhoneElement& e) { return e.automation == PhoneRole::alert; }));
    // The alert waits: taps elsewhere change nothing.
    tapAt({20, 820});
    // The tap above hit neither button, so the alert still stands and its answer is still open.
    EXPECT_TRUE(find("Allow", PhoneRole::button));
    tap("Allow", PhoneRole::button);
    EXPECT_FALSE(
        findElement(springBoard(), [](const PhoneElement& e) { return e.automation == PhoneRole::alert; }));
    EXPECT_TRUE(find("Last answer: Allow", PhoneRole::staticText));
}

// An alert goes away with its app: hidden at home and behind other apps, back with its app, gone
// once its app ends.
TEST_F(PhoneFixture, SystemAlertsHideWithTheirAppAndEndWithIt) {
    // Reads SpringBoard's tree anew on each call, so the same check serves before and after every
    // step.
    auto alertShown = [this] {
        return findElement(springBoard(),
                           [](const PhoneElement& e) { return e.automation == PhoneRole::alert; })
            .has_value();
    };
    tap("Alerts", PhoneRole::icon);
    tap("Delete Everything", PhoneRole::button);
    ASSERT_TRUE(alertShown());
    phone.button(PhoneButton::home, true);
    phone.button(PhoneButton::home, false);
    EXPECT_FALSE(alertShown());
    tap("Settings", PhoneRole::icon);
    EXPECT_EQ(front(), "com.apple.Preferences");
    EXPECT_FALSE(alertShown());
    tap("Airplane Mode", PhoneRole::switchControl); // the app in front takes touches
    EXPECT_EQ(find("Airplane Mode", PhoneRole::switchControl)->value, "1");
    // Opening the app by its URL brings it to the front, and the unanswered alert with it: hiding
    // had not dismissed it.
    EXPECT_TRUE(phone.openURL("alerts:"));
    EXPECT_TRUE(alertShown());
    // Ending the process drops the question for good, so the fresh launch below has to come up
    // without it.
    phone.appEnded("local.obrisk.testbed.Alerts");
    EXPECT_FALSE(alertShown());
    tap("Alerts", PhoneRole::icon);
    EXPECT_FALSE(alertShown());
}

TEST_F(PhoneFixture, TheAlertsAppsCrashButtonCrashesIt) {
    tap("Alerts", PhoneRole::icon);
    ASSERT_EQ(front(), "local.obrisk.testbed.Alerts");
    tap("Crash", PhoneRole::button);
    // The crash reaches the host once, under the app's bundle ID, and the reason is the last line
    // logged.
    EXPECT_EQ(host.crashes, (std::vector<std::string>{"local.obrisk.testbed.Alerts"}));
    EXPECT_EQ(host.lines.back(), "Crashing on purpose: the Crash button was pressed");
}

// Chatter writes steady lines at its rate and level while its process runs, bursts in one moment,
// and takes both from its buttons and from its URLs.
TEST_F(PhoneFixture, ChatterWritesAtItsRateAndLevelAndBurstsInOneMoment) {
    // Walks the clock from one deadline to the next, as a real timer would, and calls advance() at
    // each. With no deadline before the end it jumps straight there and advances once more. Old
    // batches are cleared first, so the lines returned were written within the span.
    auto steadyAfter = [&](Phone::Clock::duration span) {
        host.batches.clear();
        for (auto until = now + span; now < until;) {
            auto next = phone.nextDeadline();
            now = next && *next < until ? *next : until;
            phone.advance();
        }
        std::vector<PhoneLogLine> written;
        for (const auto& batch : host.batches) {
            written.insert(written.end(), batch.begin(), batch.end());
        }
        return written;
    };
    tap("Chatter", PhoneRole::icon);
    ASSERT_EQ(front(), "local.obrisk.testbed.Chatter");
    EXPECT_TRUE(steadyAfter(2s).empty()) << "a new process starts quiet";
    // Each button is labelled with its present setting and steps to the next when tapped: Off to 1
    // line a second, then to 10, and the level from Info to warning. That is why the second tap
    // looks for a different label.
    tap("Rate: Off", PhoneRole::button);
    tap("Rate: 1 Line a Second", PhoneRole::button);
    tap("Level: Info", PhoneRole::button);
    auto ten = steadyAfter(1s);
    // At 10 a second, one second gives ten lines, and their numbering starts at 1.
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.front().level, PhoneLogLevel::warning);
    EXPECT_EQ(ten.back().message, "Steady line 10 at 10 a second");

    // A phone that stood still catches up at most one second's lines.
    now += 30s;
    // 30 seconds at 10 a second would be 300 lines; a single advance() writes 10 of them, in one
    // batch.
    phone.advance();
    EXPECT_EQ(host.batches.back().size(), 10u);

    EXPECT_TRUE(phone.openURL("chatter://set?rate=100&level=error"));
    // Half a second at 100 lines a second makes 50, now at the level the URL set.
    auto hundred = steadyAfter(500ms);
    EXPECT_EQ(hundred.size(), 50u);
    EXPECT_EQ(hundred.back().level, PhoneLogLevel::error);
    EXPECT_TRUE(find("Rate: 100 Lines a Second", PhoneRole::button));

    // Steady lines are turned off and the batches cleared so that the burst is the one batch left
    // to count.
    EXPECT_TRUE(phone.openURL("chatter://set?rate=0"));
    host.batches.clear();
    EXPECT_TRUE(phone.openURL("chatter://burst?lines=3000&level=debug&interleaved=1"));
    ASSERT_EQ(host.batches.size(), 1u);
    // This refers into the host's vector, which may move its contents when another batch is added.
    // The button's burst further down adds one, so burst must not be used after it.
    const auto& burst = host.batches.front();
    ASSERT_EQ(burst.size(), 3000u);
    EXPECT_EQ(burst[0].message, "Burst 1 line 1 of 3000");
    EXPECT_EQ(burst[0].lateMilliseconds, 0);
    // With interleaved=1 the second line comes from the worker and is marked 1 ms late, while the
    // first is on time. The button's burst is not interleaved, and its last line has no delay.
    EXPECT_EQ(burst[1].message, "Burst 1 line 2 of 3000 from the worker");
    EXPECT_EQ(burst[1].lateMilliseconds, 1);
    EXPECT_EQ(burst[2999].level, PhoneLogLevel::debug);
    tap("Burst of 3,000 Lines", PhoneRole::button);
    EXPECT_EQ(host.batches.back().size(), 3000u);
    EXPECT_EQ(host.batches.back().back().lateMilliseconds, 0);
    // The 70 are the 10 of the first second, the 10 caught up after the standstill and the 50 at
    // the higher rate. The two bursts, one by URL and one by button, are counted apart.
    EXPECT_TRUE(find("Written: 70 steady, 2 bursts", PhoneRole::staticText));

    // Each of these is refused whole: a rate that is no number, an unknown level, an empty burst,
    // an unknown command and a negative rate. A rate of 0 is different, as it was accepted above
    // to mean off.
    for (const char* refused : {"chatter://set?rate=ten", "chatter://set?level=loud",
                                "chatter://burst?lines=0", "chatter://shout", "chatter://set?rate=-1"}) {
        EXPECT_FALSE(phone.openURL(refused)) << refused;
    }
    // The rate ends with the process.
    EXPECT_TRUE(phone.openURL("chatter://set?rate=10"));
    // After the process ends no steady line may come, although the rate was just set to 10.
    phone.appEnded("local.obrisk.testbed.Chatter");
    EXPECT_TRUE(steadyAfter(2s).empty());
}

TEST(TestbedCrashReportTest, LeavesAReportTheSimulatorsReaderAttributesUnderAFreeName) {
    PrivateFolder folder("testbed-crash");
    std::string udid = "0B7E0000-0000-4000-8000-0000000000C1";
    std::filesystem::path device = std::filesystem::path("/data/Testbed/Devices") / udid;
    // The process path lies in the folder of the device with this udid, which ties the report to
    // one simulator.
    TestbedCrash crash{.processPath = device / "data/System/Applications/Alerts.app/Alerts",
                       .processName = "Alerts",
                       .bundleID = "local.obrisk.testbed.Alerts",
                       .pid = 4242,
                       .reason = "The Crash button was pressed."};
    std::filesystem::path first = TestbedCrashReport::write(folder.path() / "Reports", crash);
    // The same crash is written again at once, so a name built from the process and the second
    // alone would overwrite the first report.
    std::filesystem::path second = TestbedCrashReport::write(folder.path() / "Reports", crash);
    EXPECT_NE(first, second) << "two crashes in one second keep both reports";
    EXPECT_EQ(first.extension(), ".ips");
    EXPECT_TRUE(first.filename().string().starts_with("Alerts-"));

    SimulatorCrashReports reports{folder.path() / "Reports", udid, device};
    // Both reports must be listed, and the id of a listed report is what read() takes.
    std::vector<SimulatorCrashReports::Report> listed = reports.list(std::nullopt);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].app, "local.obrisk.testbed.Alerts");
    EXPECT_EQ(listed[0].name, "Alerts");
    EXPECT_EQ(listed[0].format, "ips");
    EXPECT_NE(reports.read(listed[0].id).find("EXC_CRASH"), std::string::npos);
    // Not another simulator's.
    EXPECT_TRUE(
        (SimulatorCrashReports{folder.path() / "Reports", "AAAAAAAA-0000-4000-8000-000000000000", device}
             .list(std::nullopt)
             .empty()));
}

TEST_F(PhoneFixture, TheOnScreenKeyboardTypesIntoTheFocusedField) {
    tap("Notes", PhoneRole::icon);
    EXPECT_FALSE(
        findElement(tree(), [](const PhoneElement& e) { return e.automation == PhoneRole::keyboard; }));
    tap("Title", PhoneRole::textField);
    // An element is a copy from the tree at the time of the search, so it has to be found again
    // after a tap to see its new focus or value.
    auto field = find("Title", PhoneRole::textField);
    EXPECT_TRUE(field->focused);
    ASSERT_TRUE(
        findElement(tree(), [](const PhoneElement& e) { return e.automation == PhoneRole::keyboard; }));
    // An empty field starts with a capital letter.
    tap("H", PhoneRole::key);
    // The first key was a capital H; after it the keyboard offers small letters, so this key is
    // labelled i. The key 123 then brings up the digits, and delete takes back the 2.
    tap("i", PhoneRole::key);
    tap("space", PhoneRole::key);
    tap("123", PhoneRole::key);
    tap("4", PhoneRole::key);
    tap("2", PhoneRole::key);
    tap("delete", PhoneRole::key);
    EXPECT_EQ(find("Title", PhoneRole::textField)->value, "Hi 4");
    // Return ends editing in a one-line field; the hardware keyboard types too.
    phone.key(40, true);
    EXPECT_FALSE(find("Title", PhoneRole::textField)->focused);
    tap("Note", PhoneRole::textView);
    // Keys are USB HID usages. 225 is the left Shift, held while 11 types H and released before 12
    // types i. In this field of several lines, 40 starts a new line instead of ending the edit.
    phone.key(225, true);
    phone.key(11, true);
    phone.key(225, false);
    phone.key(12, true);
    phone.key(40, true);
    phone.typeText("ok");
    EXPECT_EQ(find("Note", PhoneRole::textView)->value, "Hi\nok");
    // Once editing ends the note counts its characters, not the bytes that spell them.
    phone.typeText(" café");
    tap("Done", PhoneRole::button);
    // The title "Hi 4" has 4 characters and the note has 10, counting the line break and é as one
    // each, which makes 14. Counted in bytes, é would be two and the sum 15.
    EXPECT_TRUE(find("14 characters", PhoneRole::staticText));
}

TEST_F(PhoneFixture, ASavedStateBringsTheSameScreenBackOnAFreshPhoneWithNewProcesses) {
    tap("Settings", PhoneRole::icon);
    phone.setAppearance(PhoneAppearance::dark);
    phone.setOrientation(PhoneOrientation::landscapeLeft);
    phone.setPasteboard("copied");
    phone.button(PhoneButton::home, true);
    phone.button(PhoneButton::home, false);
    tap("Notes", PhoneRole::icon);
    tap("Note", PhoneRole::textView);
    phone.typeText("Line one\nline \"two\"");
    const std::string saved = phone.savedState();

    RecordingHost otherHost;
    // Starting at 900 keeps the new pids apart from the first host's, which began at 500, so an
    // old pid carried over in the state would show.
    otherHost.nextPID = 900;
    Phone fresh{{.host = &otherHost, .springBoardPID = 7, .now = [this] { return now; }}};
    ASSERT_TRUE(fresh.restoreState(saved));
    ASSERT_TRUE(fresh.frontmost());
    EXPECT_EQ(fresh.frontmost()->bundleID, "com.apple.mobilenotes");
    // The apps that ran start again as processes of the new phone, the one in front with its focus.
    EXPECT_EQ(fresh.frontmost()->pid, otherHost.started.at("com.apple.mobilenotes"));
    EXPECT_TRUE(otherHost.started.contains("com.apple.Preferences"));
    auto note = findElement(*fresh.elementTree(std::nullopt), labelled("Note", PhoneRole::textView));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->value, "Line one\nline \"two\"");
    EXPECT_TRUE(note->focused);
    EXPECT_EQ(fresh.appearance(), PhoneAppearance::dark);
    EXPECT_EQ(fresh.orientation(), PhoneOrientation::landscapeLeft);
    EXPECT_EQ(fresh.pasteboard(), "copied");
    // Saving the restored phone gives the same text although its pids differ, so the state holds
    // no pids, and restoring loses nothing that saving writes.
    EXPECT_EQ(fresh.savedState(), saved);

    // What is no saved state changes nothing.
    for (const std::string& broken : {std::string(), std::string("{"), std::string(R"({"version":2})")}) {
        EXPECT_FALSE(phone.restoreState(broken)) << broken;
    }
    // The three refused inputs, an empty text, JSON cut short and a version 2, must leave the
    // phone exactly as it was, not half restored.
    EXPECT_EQ(phone.savedState(), saved);
}

TEST_F(PhoneFixture, TheHardwareKeyboardsShortcutsAndArrowsEditAsOnADevice) {
    // USB HID usages, named here after the keys they stand for on a US layout. deleteKey is the
    // one that removes the character before the caret.
    constexpr std::uint32_t a = 4, c = 6, v = 25, x = 27, deleteKey = 42, command = 227;
    constexpr std::uint32_t right = 79, left = 80, down = 81, up = 82;
    auto press = [&](std::uint32_t usage) {
        phone.key(usage, true);
        phone.key(usage, false);
    };
    // Command is held around the whole press, since the phone has to see it down when the other
    // key arrives.
    auto withCommand = [&](std::uint32_t usage) {
        phone.key(command, true);
        press(usage);
        phone.key(command, false);
    };
    auto title = [&] { return find("Title", PhoneRole::textField)->value.value_or(""); };
    tap("Notes", PhoneRole::icon);
    tap("Title", PhoneRole::textField);
    phone.typeText("héllo");

    // Arrows move the caret by whole characters; typing and deleting happen there.
    for (int i = 0; i < 4; ++i) {
        // Four steps left from the end of héllo put the caret after the h. Were é counted as its
        // two bytes, the caret would end up elsewhere and the X with it.
        press(left);
    }
    phone.typeText("X");
    EXPECT_EQ(title(), "hXéllo");
    press(right);
    // The step right passed é, so deleting removes that whole letter and leaves hXllo.
    press(deleteKey);
    EXPECT_EQ(title(), "hXllo");
    press(down); // a one-line field: to its end
    phone.typeText("!");
    // Up in a one-line field goes to its start, the opposite of down, so the > lands in front.
    press(up);
    phone.typeText(">");
    EXPECT_EQ(title(), ">hXllo!");

    // Command-A selects everything: Delete clears it (a fill's clear step), typing replaces it, and
    // Command is not typed as the letter.
    withCommand(a);
    // The text is unchanged: selecting alone edits nothing, and no letter a was typed.
    EXPECT_EQ(title(), ">hXllo!");
    press(deleteKey);
    EXPECT_EQ(title(), "");
    phone.typeText("one");
    withCommand(a);
    phone.typeText("two");
    EXPECT_EQ(title(), "two");

    // Copy, cut and paste through the pasteboard.
    withCommand(a);
    withCommand(c);
    EXPECT_EQ(phone.pasteboard(), "two");
    // Moving right drops the selection and leaves the caret at its end. Without this step the
    // paste would replace the selected text and the title would stay "two".
    press(right);
    withCommand(v);
    EXPECT_EQ(title(), "twotwo");
    withCommand(a);
    withCommand(x);
    EXPECT_EQ(title(), "");
    EXPECT_EQ(phone.pasteboard(), "twotwo");

    // In the note, up and down keep the column between lines.
    tap("Note", PhoneRole::textView);
    phone.typeText("abc\nde\nfghi");
    // The caret starts at column 4 of the last line. Up lands at the end of "de", column 2, and
    // the 1 moves it to 3; up again gives column 3, after "abc".
    press(up);
    phone.typeText("1");
    press(up);
    phone.typeText("2");
    // From column 4 of "abc2", down stops at the end of "de1", column 3. The next step keeps 3,
    // not the earlier 4, so the 3 lands between h and i.
    press(down);
    press(down);
    phone.typeText("3");
    EXPECT_EQ(find("Note", PhoneRole::textView)->value, "abc2\nde1\nfgh3i");
}

TEST_F(PhoneFixture, LongPressOnAnIconOffersItsQuickActions) {
    auto icon = *find("Notes", PhoneRole::icon);
    phone.touch(PhoneTouchPhase::down, icon.frame.center());
    // The finger stays down: at 400 ms the menu must not be there, and after 150 ms more, 550 in
    // all, it must.
    now += 400ms;
    phone.advance();
    EXPECT_FALSE(find("Quick Actions"));
    now += 150ms;
    // A pending deadline has to be reported, because a caller that sleeps until the next one would
    // otherwise miss the long press.
    ASSERT_TRUE(phone.nextDeadline());
    phone.advance();
    phone.touch(PhoneTouchPhase::up, icon.frame.center());
    ASSERT_TRUE(find("Quick Actions"));
    // Lifting the finger after the menu has come up must not count as a tap on the icon, so the
    // home screen is still in front.
    EXPECT_EQ(front(), "com.apple.springboard");
    tap("New Note", PhoneRole::button);
    EXPECT_EQ(front(), "com.apple.mobilenotes");
    EXPECT_TRUE(find("Title", PhoneRole::textField)->focused);
}

TEST_F(PhoneFixture, DoubleHomeShowsTheSwitcherWhereAnAppIsClosedByAFlickUp) {
    tap("Catalogue", PhoneRole::icon);
    now += 1s;
    // Two presses 200 ms apart make the double press. The second of waiting before them keeps this
    // one from pairing with anything earlier.
    phone.button(PhoneButton::home, true);
    now += 200ms;
    phone.button(PhoneButton::home, true);
    auto card = find("Catalogue", PhoneRole::button);
    ASSERT_TRUE(card);
    drag(card->frame.center(), {card->frame.center().x, 50});
    // Flicking the card away ends the app through the host's stopApp, and the phone no longer
    // counts it as running.
    EXPECT_EQ(host.stopped, std::vector<std::string>{"local.obrisk.testbed.Catalogue"});
    EXPECT_TRUE(phone.running().empty());
}

TEST_F(PhoneFixture, TheSwitchersTreeHoldsItsCardsAndNotWhatItCovers) {
    tap("Catalogue", PhoneRole::icon);
    now += 1s;
    phone.button(PhoneButton::home, true);
    EXPECT_TRUE(find("Settings", PhoneRole::icon));
    // A second has passed since the press that went home, so the next press begins a new pair
    // instead of completing one; the press 200 ms after it opens the switcher.
    now += 1s;
    phone.button(PhoneButton::home, true);
    now += 200ms;
    phone.button(PhoneButton::home, true);
    // The home screen's icons and the status bar are under the deck: not on screen, not tappable.
    EXPECT_FALSE(find("Settings", PhoneRole::icon));
    EXPECT_FALSE(find("9:41", PhoneRole::staticText));
    // Tapping the card brings its app back to the front and closes the switcher, so the card is
    // gone from the tree afterwards.
    tap("Catalogue", PhoneRole::button);
    EXPECT_EQ(front(), "local.obrisk.testbed.Catalogue");
    EXPECT_FALSE(find("Catalogue", PhoneRole::button));
}

// Android's navigation keys: back walks out one step at a time (overview, keyboard, page) and
// leaves an app on its first screen for home with the app still running; recents shows the
// overview, empty or with the apps, and a second press puts back what it covered.
TEST_F(PhoneFixture, BackWalksOutOfAnAppToHomeAndRecentsShowsTheOverview) {
    // Every press comes a second after the last, so no two of them can be taken for a double
    // press.
    auto press = [&](PhoneButton button) {
        now += 1s;
        phone.button(button, true);
        phone.button(button, false);
    };
    press(PhoneButton::recents);
    EXPECT_TRUE(phone.switcherShown());
    EXPECT_TRUE(find("No recent items", PhoneRole::staticText));
    // Back takes away the overview alone, and the home screen it covered is there again.
    press(PhoneButton::back);
    EXPECT_FALSE(phone.switcherShown());
    EXPECT_TRUE(find("Settings", PhoneRole::icon));

    tap("Catalogue", PhoneRole::icon);
    tap("Item 3", PhoneRole::staticText);
    ASSERT_TRUE(find("Add to Basket", PhoneRole::button));
    press(PhoneButton::recents);
    EXPECT_FALSE(find("Add to Basket", PhoneRole::button));
    EXPECT_FALSE(find("No recent items", PhoneRole::staticText));
    EXPECT_TRUE(find("Catalogue", PhoneRole::button));
    press(PhoneButton::recents);
    EXPECT_TRUE(find("Add to Basket", PhoneRole::button)) << "the second press puts the page back";
    press(PhoneButton::back);
    // The overview is closed by now, so this back goes from the item's page to the list; the next
    // one, on the app's first screen, goes home.
    EXPECT_TRUE(find("Item 3", PhoneRole::staticText));
    EXPECT_EQ(front(), "local.obrisk.testbed.Catalogue");
    press(PhoneButton::back);
    EXPECT_EQ(front(), "com.apple.springboard");
    EXPECT_EQ(phone.running().size(), 1u) << "the app keeps running behind the home screen";
    // At home there is nowhere further back, so the press changes nothing.
    press(PhoneButton::back);
    EXPECT_EQ(front(), "com.apple.springboard");

    // The keyboard goes before the page does.
    tap("Notes", PhoneRole::icon);
    tap("Title", PhoneRole::textField);
    // The first back ends editing and stays in the app, and only the second leaves it.
    press(PhoneButton::back);
    EXPECT_FALSE(find("Title", PhoneRole::textField)->focused);
    EXPECT_EQ(front(), "com.apple.mobilenotes");
    press(PhoneButton::back);
    EXPECT_EQ(front(), "com.apple.springboard");
    press(PhoneButton::recents);
    ASSERT_TRUE(find("Notes", PhoneRole::button));
    tap("Notes", PhoneRole::button);
    EXPECT_EQ(front(), "com.apple.mobilenotes");

    // An app that is uninstalled leaves the overview, so its place there is not left empty.
    phone.setInstalledApps({{.bundleID = "local.example.gone", .displayName = "Gone"}});
    // The app is reported as started with a pid of its own, without a launch through the host,
    // then ended and uninstalled.
    phone.appStarted("local.example.gone", 900, true);
    phone.appEnded("local.example.gone");
    phone.setInstalledApps({});
    press(PhoneButton::recents);
    EXPECT_FALSE(find("Gone", PhoneRole::button));
    const auto first = find("Notes", PhoneRole::button);
    ASSERT_TRUE(first);
    // Notes was used last, so its card comes first and belongs in the middle. An entry left behind
    // by the removed app would have held that place and pushed it aside.
    EXPECT_NEAR(first->frame.center().x, phone.bounds().width / 2, 1)
        << "the first card stands in the middle";
}

TEST_F(PhoneFixture, NotificationsShowABannerForFiveSecondsThatOpensTheirApp) {
    phone.postNotification({"local.obrisk.testbed.Alerts", "Reminder", "", "Water the plants"});
    EXPECT_TRUE(find("Reminder, Water the plants", PhoneRole::button));
    now += 4900ms;
    phone.advance();
    EXPECT_TRUE(find("Reminder, Water the plants", PhoneRole::button));
    // tap() moves the clock another second, to 5.9, but does not call advance() before touching,
    // and the banner is still expected to take the tap.
    tap("Reminder, Water the plants", PhoneRole::button);
    EXPECT_EQ(front(), "local.obrisk.testbed.Alerts");
    phone.postNotification({"local.obrisk.testbed.Alerts", "Later", "", "Again"});
    // Exactly five seconds is already the end: the banner is gone at that moment, not after it.
    now += 5s;
    phone.advance();
    EXPECT_FALSE(find("Later, Again", PhoneRole::button));
}

TEST_F(PhoneFixture, StatusBarOverridesAndDarkModeShowInTheTree) {
    phone.setStatusBar({.time = "10:09", .batteryPercent = 42, .charging = true, .cellBars = 1});
    EXPECT_TRUE(find("10:09", PhoneRole::staticText));
    EXPECT_TRUE(find("42% battery power, charging"));
    EXPECT_TRUE(find("1 of 4 bars, signal strength"));
    // Clearing returns to the phone's own values: the time from the fixture's timeText and a full
    // battery that is not charging.
    phone.clearStatusBar();
    EXPECT_TRUE(find("9:41", PhoneRole::staticText));
    EXPECT_TRUE(find("100% battery power"));

    tap("Settings", PhoneRole::icon);
    tap("Display & Brightness");
    tap("Dark Mode", PhoneRole::switchControl);
    EXPECT_EQ(phone.appearance(), PhoneAppearance::dark);
    EXPECT_EQ(find("Dark Mode", PhoneRole::switchControl)->value, "1");
    // Changed from outside, the appearance shows in the open page's switch as well, so the switch
    // must read the phone's setting and keep no copy.
    phone.setAppearance(PhoneAppearance::light);
    EXPECT_EQ(find("Dark Mode", PhoneRole::switchControl)->value, "0");
}

TEST_F(PhoneFixture, InstalledAppsShowTheirSceneAndOpenByURL) {
    PhoneAppInfo sample;
    sample.bundleID = "com.example.sample";
    sample.displayName = "Sample";
    sample.urlSchemes = {"sample"};
    // The button's action names the id of the text it changes, so "greeting" must match in both
    // places. {n} stands for the row's number in the list's titles.
    sample.scene = R"({"title": "Sample Screen", "elements": [
        {"kind": "text", "id": "greeting", "text": "Hello"},
        {"kind": "button", "title": "Greet", "action": {"set": "greeting", "text": "Tapped"}},
        {"kind": "switch", "label": "Enabled", "id": "enabled", "on": true},
        {"kind": "list", "id": "rows", "count": 1000, "title": "Row {n}"}]})";
    phone.setInstalledApps({sample});
    EXPECT_TRUE(find("Sample", PhoneRole::icon));
    // The scheme declared above leads to the app, which is started and brought to the front
    // without its icon being tapped.
    EXPECT_TRUE(phone.openURL("sample://open"));
    EXPECT_EQ(front(), "com.example.sample");
    EXPECT_TRUE(find("Sample Screen", PhoneRole::staticText));
    EXPECT_EQ(find("Enabled", PhoneRole::switchControl)->value, "1");
    tap("Greet", PhoneRole::button);
    EXPECT_TRUE(find("Tapped", PhoneRole::staticText));
    auto rows = findElement(tree(), [](const PhoneElement& e) { return e.identifier == "rows"; });
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->children.size(), 1000u);
    // A scheme that no app declares is refused, while a web address opens Safari with the whole
    // URL in its address field.
    EXPECT_FALSE(phone.openURL("nosuchscheme://x"));
    EXPECT_TRUE(phone.openURL("https://example.com/page"));
    EXPECT_EQ(front(), "com.apple.mobilesafari");
    EXPECT_EQ(find("Address", PhoneRole::textField)->value, "https://example.com/page");
}

TEST_F(PhoneFixture, LockTurnsTheScreenOffUntilHome) {
    phone.button(PhoneButton::lock, true);
    // Four bytes a pixel, filled with 0x55 so that a render which wrote nothing would be noticed.
    // A dark screen is black with full alpha: 0 in the first byte, 255 in the fourth.
    std::vector<std::uint8_t> pixels(1170 * 2532 * 4, 0x55);
    phone.render(pixels.data(), 1170, 2532, 1170 * 4);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);
    auto settings = *find("Settings", PhoneRole::icon);
    // The icon is still in the tree while the screen is off, but a touch on it must do nothing.
    // Home wakes the phone, and then the same point opens the app.
    tapAt(settings.frame.center());
    EXPECT_EQ(front(), "com.apple.springboard");
    phone.button(PhoneButton::home, true);
    tapAt(settings.frame.center());
    EXPECT_EQ(front(), "com.apple.Preferences");
}

// A frame is drawn into the buffer that held the one before, so every screen paints each of its
// pixels: a picture drawn over what was there must be the picture drawn on a clean panel. Each
// screen here is drawn on black and on a stale pattern, in both appearances and orientations.
TEST_F(PhoneFixture, EveryScreenPaintsEachOfItsPixels) {
    constexpr std::size_t width = 1170, height = 2532;
    // Fills a whole frame with one byte value and draws over it, so a pixel the phone leaves alone
    // keeps that value.
    auto drawnOver = [&](std::uint8_t stale) {
        std::vector<std::uint8_t> pixels(width * height * 4, stale);
        phone.render(pixels.data(), width, height, width * 4);
        return pixels;
    };
    // The second of waiting makes this a single press, which leaves whatever the last screen was,
    // the switcher included.
    auto home = [&] {
        now += 1s;
        phone.button(PhoneButton::home, true);
    };
    auto open = [&](const std::string& icon) {
        home();
        tap(icon, PhoneRole::icon);
    };
    struct Screen {
        std::string name;
        std::function<void()> show;
    };
    std::vector<Screen> screens{
        {"home", home},
        {"Settings", [&] { open("Settings"); }},
        {"Notes with the keyboard",
         [&] {
             open("Notes");
             tap("Title", PhoneRole::textField);
         }},
        {"Catalogue scrolled",
         [&] {
             open("Catalogue");
             // Points follow the orientation, so the drag is measured from the current bounds;
             // fixed portrait points could miss the list in landscape.
             PhoneRect bounds = phone.bounds();
             drag({bounds.width / 2, bounds.height * 0.8}, {bounds.width / 2, bounds.height * 0.3});
         }},
        {"Checkout", [&] { open("Checkout"); }},
        {"Chatter", [&] { open("Chatter"); }},
        {"Safari", [&] { open("Safari"); }},
        {"the switcher",
         [&] {
             // The press inside home() and this one 200 ms later make the double press that opens
             // the switcher.
             home();
             now += 200ms;
             phone.button(PhoneButton::home, true);
         }},
    };
    for (PhoneAppearance appearance : {PhoneAppearance::light, PhoneAppearance::dark}) {
        for (PhoneOrientation orientation : {PhoneOrientation::portrait, PhoneOrientation::landscapeLeft}) {
            phone.setAppearance(appearance);
            phone.setOrientation(orientation);
            for (const Screen& screen : screens) {
                screen.show();
                // The clock does not move between the two drawings, so what they can differ in is
                // the pixels left unpainted.
                std::vector<std::uint8_t> clean = drawnOver(0);
                // The buffers are compared with == inside EXPECT_TRUE because EXPECT_EQ could try
                // to print vectors of 1170 * 2532 * 4, nearly 12 million, bytes. The message names
                // the screen instead.
                EXPECT_TRUE(drawnOver(0xA7) == clean)
                    << screen.name << (appearance == PhoneAppearance::dark ? ", dark" : ", light")
                    << (orientation == PhoneOrientation::portrait ? ", portrait" : ", landscape");
            }
        }
    }
}

} // namespace
} // namespace obrisk::testbed
