// The condition tools of a session over a scripted controller in its environment role: what each
// tool reads, asks and answers, what the session remembers, and what it puts back at release.

#include "DeviceControl/Session/ControlConditionArgs.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using testing::FakeDeviceController;
using Lines = std::vector<std::string>;

// Records each environment operation as one line: its name and what it was given.
class FakeEnvironmentController : public FakeDeviceController, public DeviceEnvironmentController {
public:
    using FakeDeviceController::FakeDeviceController;

    // Grows in call order across the whole test, so tests clear it before a phase whose calls they
    // want to see alone.
    Lines asked;
    std::vector<ControlPreference> held; // the app's preferences as the device has them
    // Returned whole by listFiles whatever app or path is asked for; the log line is what shows
    // the arguments that arrived.
    std::vector<ControlFileEntry> files;
    std::vector<std::string> titles;

    // The log tells only whether a font scale was given. A change of locale or bold text alone is
    // logged as a bare "setEnvironment".
    boost::asio::awaitable<void> setEnvironment(ControlEnvironment environment) override {
        co_await record("setEnvironment", environment.fontScale ? "fontScale" : "");
    }
    boost::asio::awaitable<void> resetEnvironment() override { co_await record("resetEnvironment"); }
    boost::asio::awaitable<void> setNetwork(ControlNetworkCondition condition) override {
        co_await record("setNetwork", std::string(rawValue(condition)));
    }
    // Logs the number of points, not their coordinates, so a route of one point reads "playRoute
    // 1".
    boost::asio::awaitable<void> playRoute(std::vector<ControlRoutePoint> points) override {
        co_await record("playRoute", std::to_string(points.size()));
    }
    boost::asio::awaitable<void> stopRoute() override { co_await record("stopRoute"); }
    // The last part is the number of data entries: title Hi, body There and one entry for com.mine
    // give "sendNotification com.mine Hi There 1".
    boost::asio::awaitable<void> sendNotification(ControlNotification notification) override {
        co_await record("sendNotification", notification.app + " " + notification.title + " " +
                                                notification.body + " " +
                                                std::to_string(notification.data.size()));
    }
    boost::asio::awaitable<void> resetPermissions(std::string app) override {
        co_await record("resetPermissions", app);
    }
    // An empty optional clears the status bar and is logged as "none", which is how a reset or a
    // release shows up in the log.
    boost::asio::awaitable<void> setStatusBar(std::optional<ControlStatusBar> statusBar) override {
        co_await record("setStatusBar", statusBar ? "set" : "none");
    }
    // A missing app is logged as "-", which keeps a call without an app distinct from one that
    // names it.
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override {
        co_await record("listFiles", app.value_or("-") + " " + path);
        co_return files;
    }
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override {
        co_await record("preferences", app);
        co_return held;
    }
    // Keeps held in step with what was set, so that a later read sees the new value. An entry is
    // matched by domain and key, without regard to the app: a match is replaced in place, anything
    // else is appended. The update follows the awaited record, so a scripted failure leaves held
    // unchanged.
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override {
        co_await record("setPreference",
                        app + " " + preference.domain + " " + preference.key + "=" + preference.value);
        for (auto& entry : held) {
            if (entry.domain == preference.domain && entry.key == preference.key) {
                entry = preference;
                co_return;
            }
        }
        held.push_back(preference);
    }
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app) override {
        co_await record("shortcuts", app);
        co_return titles;
    }
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app) override {
        co_await record("runShortcut", title + " " + app);
    }
    boost::asio::awaitable<void> setCamera(std::optional<std::string> camera) override {
        co_await record("setCamera", camera.value_or("none"));
    }

private:
    // The line is logged before the step runs, so an operation scripted to fail still appears in
    // asked. Failures are matched on the bare operation name, without the detail, which is why
    // tests pass "setNetwork" rather than "setNetwork lte". The strings are taken by value so that
    // they live in the coroutine frame across the suspension.
    boost::asio::awaitable<void> record(std::string operation, std::string detail = "") {
        asked.push_back(detail.empty() ? operation : operation + " " + detail);
        co_await step(std::move(operation));
    }
};

class ControlSessionConditionsTest : public testing::SessionFixture {
protected:
    // The member below has a default initializer, so it is already built when this body runs, even
    // though it is declared later.
    ControlSessionConditionsTest() { makeSession(environment); }

    // Shared with the session, so a test can script failures and read the log of the very
    // controller the session is using.
    std::shared_ptr<FakeEnvironmentController> environment =
        std::make_shared<FakeEnvironmentController>(ControlDeviceKind::simulator, &clock);

    // Gives the reply as JSON text for exact comparison. Object keys come out in alphabetical
    // order, not in the order they were set, and expected strings must be written that way.
    std::string reply(std::string tool, JSONObject args = {}) {
        return call(std::move(tool), std::move(args)).json.encoded();
    }
    std::set<ControlCondition> changed() { return session->strandState().changed; }
    // Runs just the step that puts conditions back, not a full close, so a test can go on using
    // the session and release it again.
    void release() { onSession(session->restoreConditions(meter())); }
};

JSONValue parsed(const std::string& text) {
    return JSONValue::parse(text);
}

// The readers are tested directly, without a session, so the expected messages lack the
// "invalidParams: " prefix that the session tests see. The lambdas capture nothing, which lets
// them convert to the plain function pointer the table stores.
TEST(ControlConditionArgs, ReadersCheckRangesAndWantOneSetting) {
    using Reader = std::string (*)(const ControlArgs&);
    const Reader environment = [](const ControlArgs& args) {
        ControlConditionArgs::environment(args);
        return std::string("ok");
    };
    const Reader route = [](const ControlArgs& args) {
        return std::to_string(ControlConditionArgs::route(args).size()) + " points";
    };
    const Reader statusBar = [](const ControlArgs& args) {
        ControlConditionArgs::statusBar(args);
        return std::string("ok");
    };
    const Reader strings = [](const ControlArgs& args) {
        return std::to_string(ControlConditionArgs::strings(args, "data").size()) + " strings";
    };
    struct Case {
        Reader reader;
        const char* args;
        // Holds either the reader's success text or the message of the error it throws; the loop
        // compares both through one string.
        std::string expected;
    };
    // Ranges include their ends: density 72.0 passes as a whole number while 71 is refused. An
    // empty locale or time counts as a given setting. Null is accepted for displayDensity but
    // refused for fontScale. Route times may be left out or stay equal to the start, but 500
    // followed by 499 is refused. A null point is read as one without fields, hence the latitude
    // message, while the number 3 is refused as not an object.
    const Case cases[] = {
        {environment, R"({})", "Give at least one setting, or reset: true."},
        {environment, R"({"boldText": false})", "ok"},
        {environment, R"({"locale": ""})", "ok"},
        {environment, R"({"displayDensity": null, "fontScale": 4})", "ok"},
        {environment, R"({"displayDensity": 72.0})", "ok"},
        {environment, R"({"fontScale": null})", "fontScale must be a number from 0.5 to 4.0."},
        {environment, R"({"fontScale": 1, "displayDensity": 71})",
         "displayDensity must be a whole number from 72 to 1000."},
        {environment, R"({"animationScale": 10.5})", "animationScale must be a number from 0.0 to 10.0."},
        {environment, R"({"reduceMotion": "yes"})", "reduceMotion must be true or false."},
        {environment, R"({"timeZone": 3})", "timeZone must be a string."},
        {route,
         R"({"points": [{"latitude": 90, "longitude": -180}, {"latitude": 0, "longitude": 0, "atMs": 0},
                               {"latitude": 1, "longitude": 1, "atMs": 500}]})",
         "3 points"},
        {route,
         R"({"points": [{"latitude": 0, "longitude": 0, "atMs": 500}, {"latitude": 0, "longitude": 0, "atMs": 499}]})",
         "Route times must not go backwards."},
        {route, R"({"points": [{"latitude": 0, "longitude": 0, "atMs": 86400001}]})",
         "atMs must be a whole number from 0 to 86400000."},
        {route, R"({"points": [{"latitude": 90.0001, "longitude": 0}]})",
         "latitude must be a number from -90.0 to 90.0."},
        {route, R"({"points": [{"latitude": 0}]})", "longitude must be a number from -180.0 to 180.0."},
        {route, R"({"points": [null]})", "latitude must be a number from -90.0 to 90.0."},
        {route, R"({"points": [3]})", "Arguments must be an object."},
        {route, R"({"points": []})", "points must be a list of 1 to 10000 points, or give stop: true."},
        {route, R"({})", "points must be a list of 1 to 10000 points, or give stop: true."},
        {statusBar, R"({"time": ""})", "ok"},
        {statusBar, R"({})", "Give at least one field, or reset: true."},
        {statusBar, R"({"batteryPercent": 101})", "batteryPercent must be a whole number from 0 to 100."},
        {statusBar, R"({"wifiBars": 5})", "wifiBars must be a whole number from 0 to 4."},
        {strings, R"({})", "0 strings"},
        {strings, R"({"data": {"a": "1", "b": ""}})", "2 strings"},
        {strings, R"({"data": {"id": 7}})", "data.id must be a string."},
        {strings, R"({"data": [1]})", "Arguments must be an object."},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            // Only ControlInvalid is turned into text. Any other exception leaves the loop and
            // fails the test, so a reader must report bad input with this type.
            got = c.reader(ControlArgs(std::optional<JSONValue>(parsed(c.args))));
        } catch (const ControlInvalid& invalid) {
            got = invalid.message();
        }
        EXPECT_EQ(got, c.expected) << c.args;
    }
}

TEST(ControlConditionArgs, ARouteTakesUpToTenThousandPoints) {
    // Repeats one point without atMs, so the order of times plays no part and the count alone
    // decides: 10000 is accepted, 10001 throws.
    auto route = [](std::size_t count) {
        JSONArray points(count, JSONValue(JSONObject{{"latitude", 1.0}, {"longitude", 2.0}}));
        return ControlArgs(JSONObject{{"points", JSONValue(std::move(points))}});
    };
    EXPECT_EQ(ControlConditionArgs::route(route(10000)).size(), 10000u);
    EXPECT_THROW(ControlConditionArgs::route(route(10001)), ControlInvalid);
}

TEST_F(ControlSessionConditionsTest, ChangesAreRememberedAndPutBackInAFixedOrderAtRelease) {
    // The status bar is changed first but put back last, and the route is changed third but
    // stopped first, so the release order checked below cannot come from the order of the changes.
    EXPECT_EQ(reply("device_status_bar", {{"batteryPercent", 50}}), R"({"statusBar":"set"})");
    EXPECT_EQ(reply("device_environment", {{"fontScale", 1.5}}), R"({"environment":"set"})");
    EXPECT_EQ(reply("device_environment", {{"boldText", true}}), R"({"environment":"set"})");
    EXPECT_EQ(reply("device_route",
                    {{"points", JSONArray{JSONValue(JSONObject{{"latitude", 1}, {"longitude", 2}})}}}),
              R"({"route":1})");
    EXPECT_EQ(reply("device_network", {{"condition", "lte"}}), R"({"network":"lte"})");
    // The second environment call is merged into the first: boldText is added and the font scale
    // of 1.5 stays.
    EXPECT_EQ(session->strandState().appliedSettings.at("environment").encoded(),
              R"({"boldText":true,"fontScale":1.5})");
    EXPECT_EQ(changed(), (std::set<ControlCondition>{ControlCondition::environment, ControlCondition::network,
                                                     ControlCondition::route, ControlCondition::statusBar}));

    // Drops the lines of the changes themselves, so the next comparison covers the release alone.
    environment->asked.clear();
    release();
    // Environment was changed twice but is reset once, since the record is a set of conditions and
    // not a list of calls. Network is put back by setting the condition "full", and the status bar
    // by setting none.
    EXPECT_EQ(environment->asked,
              (Lines{"stopRoute", "resetEnvironment", "setNetwork full", "setStatusBar none"}));
    EXPECT_TRUE(changed().empty());
    environment->asked.clear();
    release();
    EXPECT_TRUE(environment->asked.empty()) << "nothing is left to put back";
}

TEST_F(ControlSessionConditionsTest, ResetsStopsAndCameraOffForgetWhatTheyUndid) {
    // The failure is used up by the next setEnvironment, so the locale change further down goes
    // through.
    environment->failNext("setEnvironment", ControlError::failed("Font sizes are locked."));
    EXPECT_EQ(failure("device_environment", {{"fontScale", 2}}), "failed: Font sizes are locked.");
    EXPECT_TRUE(changed().contains(ControlCondition::environment)) << "a failed set is still put back";
    // The two records differ after a failure: the condition is marked as changed, yet the setting
    // is not listed as applied.
    EXPECT_FALSE(session->strandState().appliedSettings.contains("environment"));

    reply("device_environment", {{"locale", "fr_FR"}});
    // A font scale of 99 lies outside 0.5 to 4.0 and would be refused as a setting. It passes here
    // because reset is looked at first.
    EXPECT_EQ(reply("device_environment", {{"reset", true}, {"fontScale", 99}}), R"({"environment":"reset"})")
        << "reset reads no settings";
    EXPECT_FALSE(session->strandState().appliedSettings.contains("environment"));
    // A reset that is not a boolean is refused instead of being taken as absent, and it leaves no
    // line in the log below.
    EXPECT_EQ(failure("device_environment", {{"reset", "yes"}}),
              "invalidParams: reset must be true or false.");

    reply("device_route", {{"points", JSONArray{JSONValue(JSONObject{{"latitude", 1}, {"longitude", 2}})}}});
    // Here too the stop flag wins over the other arguments, so the malformed points are not read.
    EXPECT_EQ(reply("device_route", {{"stop", true}, {"points", "not a list"}}), R"({"route":"stopped"})");
    EXPECT_EQ(reply("device_camera", {{"source", "Front"}}), R"({"camera":"Front"})");
    // A JSON null is the way to turn the camera off. It reaches the controller as an empty
    // optional, logged as "setCamera none".
    EXPECT_EQ(reply("device_camera", {{"source", JSONValue()}}), R"({"camera":null})");
    reply("device_status_bar", {{"time", "9:41"}});
    EXPECT_EQ(reply("device_status_bar", {{"reset", true}}), R"({"statusBar":"reset"})");
    EXPECT_TRUE(changed().empty());
    // The first line is the set that failed, logged before its failure; the second is the locale
    // change, which has no font scale to show.
    EXPECT_EQ(environment->asked, (Lines{"setEnvironment fontScale", "setEnvironment", "resetEnvironment",
                                         "playRoute 1", "stopRoute", "setCamera Front", "setCamera none",
                                         "setStatusBar set", "setStatusBar none"}));
}

// A device that does not offer a condition (a simulator has no network of its own) refuses the change
// having touched nothing: there is nothing to put back, and the release asks nothing of it, so the
// lease goes. Refused after a change that did take, the earlier change is still put back.
TEST_F(ControlSessionConditionsTest, AChangeTheDeviceDoesNotOfferLeavesNothingToPutBack) {
    // The kind of error matters: the test above shows that a "failed" error keeps the condition
    // marked for release, while "unsupported" on a first change does not.
    const ControlError notOffered = ControlError::unsupported(
        "A simulator uses this computer's network and has none of its own to condition.");
    struct Case {
        const char* tool;
        JSONObject args;
        // The controller operation the tool ends up calling, spelled as the fake's record passes
        // it on, or the scripted failure would not match.
        const char* operation;
        ControlCondition condition;
    };
    const JSONValue point(JSONObject{{"latitude", 1}, {"longitude", 2}});
    for (const Case& each : std::vector<Case>{
             {"device_network", {{"condition", "lte"}}, "setNetwork", ControlCondition::network},
             {"device_environment", {{"boldText", true}}, "setEnvironment", ControlCondition::environment},
             {"device_route", {{"points", JSONArray{point}}}, "playRoute", ControlCondition::route},
             {"device_status_bar", {{"time", "9:41"}}, "setStatusBar", ControlCondition::statusBar},
             {"device_camera", {{"source", "Front"}}, "setCamera", ControlCondition::camera},
         }) {
        SCOPED_TRACE(each.tool);
        // The controller and its log are shared by all rows, so each row has to start from an
        // empty log for the count below to hold.
        environment->asked.clear();
        environment->failNext(each.operation, notOffered);
        EXPECT_EQ(failure(each.tool, each.args), "unsupported: " + notOffered.reason());
        EXPECT_FALSE(changed().contains(each.condition));
        release();
        // The one entry is the refused operation itself, logged before it failed. A second entry
        // would mean the release had tried to undo something.
        EXPECT_EQ(environment->asked.size(), 1u) << "the release asks nothing of the device";

        // This time the change succeeds, so the condition is marked before the refusal that
        // follows. The refusal must not remove a mark that an earlier change left.
        reply(each.tool, each.args);
        environment->failNext(each.operation, notOffered);
        failure(each.tool, each.args);
        EXPECT_TRUE(changed().contains(each.condition)) << "what took earlier is still put back";
        // For network, status bar and camera, putting back uses the same operation name as the
        // change. The scripted refusal has been used up by the call above, so it does not hit the
        // release. An empty record afterwards also gives the next row a clean start.
        release();
        EXPECT_TRUE(changed().empty());
    }
}

TEST_F(ControlSessionConditionsTest, APreferenceIsPutBackToItsValueBeforeTheFirstChange) {
    // Fields are domain, key, type and value. Theme is the one preference that exists before the
    // session changes anything.
    environment->held = {{"com.mine", "theme", "string", "light"}};
    auto set = [&](const char* key, const char* value) {
        return reply(
            "device_preferences",
            {{"app", "com.mine"},
             {"set",
              JSONObject{{"domain", "com.mine"}, {"key", key}, {"type", "string"}, {"value", value}}}});
    };
    // The value light is remembered at this first change. The second call finds dark on the device
    // but must not remember it, or the release would go back to dark.
    EXPECT_EQ(set("theme", "dark"), R"({"restoredOnClose":true,"set":"theme"})");
    EXPECT_EQ(set("theme", "blue"), R"({"restoredOnClose":true,"set":"theme"})");
    // No entry for fresh exists beforehand, so there is no earlier value to return to and the
    // reply says it will not be restored.
    EXPECT_EQ(set("fresh", "1"), R"({"restoredOnClose":false,"set":"fresh"})");
    EXPECT_EQ(failure("device_preferences", {{"app", "com.mine"}, {"set", "theme"}}),
              "invalidParams: Arguments must be an object.");
    // The missing value is caught while the arguments are read, so nothing is remembered for
    // domain d and the release below has no line for it.
    EXPECT_EQ(
        failure("device_preferences",
                {{"app", "com.mine"}, {"set", JSONObject{{"domain", "d"}, {"key", "k"}, {"type", "int"}}}}),
        "invalidParams: value must be a string.");

    environment->asked.clear();
    release();
    // Two changes to theme lead to one restoring call, straight to light, without passing through
    // dark.
    EXPECT_EQ(environment->asked, (Lines{"setPreference com.mine com.mine theme=light"}))
        << "the preference the session made stays as it was set";
    // The remembered values are dropped once they are put back, just as the set of changed
    // conditions is emptied.
    EXPECT_TRUE(session->strandState().priorPreferences.empty());
}

TEST_F(ControlSessionConditionsTest, ReadingToolsAnswerWithTheDevicesData) {
    // Covers a directory, a file with a size and an entry with neither. In the reply, isDirectory
    // is left out when false and size when unknown, so the last entry has its path alone.
    environment->files = {
        {"Documents", true, std::nullopt}, {"Documents/a.txt", false, 3}, {"odd", false, std::nullopt}};
    EXPECT_EQ(
        reply("device_files", {{"path", "Documents"}}),
        R"({"files":[{"isDirectory":true,"path":"Documents"},{"path":"Documents/a.txt","size":3},{"path":"odd"}]})");
    environment->held = {{"com.mine", "n", "int", "4"}};
    EXPECT_EQ(reply("device_preferences", {{"app", "com.mine"}}),
              R"({"preferences":[{"domain":"com.mine","key":"n","type":"int","value":"4"}]})");
    environment->titles = {"Compose", "Search"};
    // Without run the tool lists the titles; with run it starts that shortcut. The log below has a
    // single shortcuts line, so running one does not fetch the list first.
    EXPECT_EQ(reply("device_shortcut", {{"app", "com.mine"}}), R"({"shortcuts":["Compose","Search"]})");
    EXPECT_EQ(reply("device_shortcut", {{"app", "com.mine"}, {"run", "Search"}}), R"({"ran":"Search"})");
    EXPECT_EQ(
        reply("device_notify",
              {{"app", "com.mine"}, {"title", "Hi"}, {"body", "There"}, {"data", JSONObject{{"id", "7"}}}}),
        R"({"notified":"com.mine"})");
    EXPECT_EQ(reply("device_permission_reset", {{"app", "com.mine"}}), R"({"reset":"com.mine"})");
    EXPECT_EQ(environment->asked,
              (Lines{"listFiles - Documents", "preferences com.mine", "shortcuts com.mine",
                     "runShortcut Search com.mine", "sendNotification com.mine Hi There 1",
                     "resetPermissions com.mine"}));
    EXPECT_TRUE(changed().empty()) << "none of these is put back";

    // Cleared so that the final check sees only what the two refused calls below might have asked.
    environment->asked.clear();
    EXPECT_EQ(failure("device_network", {{"condition", "5G"}}),
              "invalidParams: 5G is not a valid condition.");
    // A missing path gives the same message as one that is present but empty or of the wrong type
    // would need: a non-empty string is required.
    EXPECT_EQ(failure("device_files", {{"app", "com.mine"}}),
              "invalidParams: path must be a non-empty string.");
    EXPECT_TRUE(environment->asked.empty()) << "bad arguments reach nothing on the device";
}

TEST_F(ControlSessionConditionsTest, ADeviceWithoutConditionsRefusesEveryConditionTool) {
    EXPECT_TRUE(session->offersDeviceConditions());
    // Replaces the fixture's session with one whose controller does not implement the environment
    // interface, and the answer about conditions changes with it.
    makeSession(std::make_shared<FakeDeviceController>(ControlDeviceKind::iPhone, &clock));
    EXPECT_FALSE(session->offersDeviceConditions());
    // The argument is not a known field, and the two calls below give no arguments at all, yet
    // each is answered with "unsupported". The check for the device's abilities therefore comes
    // before the arguments are read.
    EXPECT_EQ(failure("device_status_bar", {{"nonsense", 1}}), "unsupported: iPhone has no status bar yet.");
    EXPECT_EQ(failure("device_permission_reset"), "unsupported: iPhone has no permission reset yet.");
    EXPECT_EQ(failure("device_notify"), "unsupported: iPhone has no notify yet.");
}

} // namespace
} // namespace obrisk
