#include "ControllerFixture.h"
#include "Devices/Simulator/Controller/SimEnvironment.h"
#include "Devices/Simulator/Controller/SimRestores.h"
#include "Platform/PropertyList.h"

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using controllertest::ControllerFixture;
using controllertest::udid;
using Lines = std::vector<std::string>;

std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
    return "no error";
}

// --- Pure builders ---------------------------------------------------------------------------------

TEST(SimEnvironment, RefusalsComeInTheirOrderAndOnlyForWhatASimulatorCannotShow) {
    const char* density =
        "unsupported: A simulator's density is fixed by its device type. Use another simulator.";
    const char* scale =
        "unsupported: A simulator's animations run at normal speed or ten times slower, which are "
        "1 and 10.";
    auto refused = [](ControlEnvironment environment) -> std::string {
        auto refusal = SimEnvironment::refusal(environment);
        return refusal ? std::string(refusal->kindText()) + ": " + refusal->reason() : "none";
    };
    EXPECT_EQ(refused({.displayDensity = 2, .timeZone = "UTC"}), density);
    EXPECT_EQ(refused({.invertColors = false}),
              "unsupported: A simulator doesn't render display inversion, so setting it would show nothing.");
    EXPECT_EQ(refused({.colorFilter = "None"}),
              "unsupported: A simulator doesn't render color filters, so setting one would show nothing.");
    EXPECT_EQ(refused({.colorFilter = "none"}), "none");
    EXPECT_EQ(refused({.timeZone = "Europe/Oslo"}),
              "unsupported: A simulator follows this computer's time zone.");
    for (double refusedScale : {2.0, 0.0, 10.5}) {
        EXPECT_EQ(refused({.animationScale = refusedScale}), scale) << refusedScale;
    }
    EXPECT_EQ(refused({.fontScale = 3,
                       .boldText = true,
                       .highContrast = true,
                       .reduceMotion = true,
                       .animationScale = 10,
                       .locale = "de_DE"}),
              "none");
}

TEST(SimEnvironment, FontScalesTakeTheNearestCategoryAndTheSmallerOnATie) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "large"},
        {1.06, "large"},
        {0.85, "extra-small"},
        {5, "accessibility-extra-extra-extra-large"},
        {0, "extra-small"},
        {1.3, "extra-extra-extra-large"},
        {std::nan(""), "extra-small"},
    };
    for (const auto& [scale, category] : cases) {
        EXPECT_EQ(SimEnvironment::contentSize(scale), category) << scale;
    }
}

TEST(SimEnvironment, CommandArgumentsForDefaultsAndTheStatusBar) {
    EXPECT_EQ(SimEnvironment::restoreArguments("d", "k", "1\n"), (Lines{"defaults", "write", "d", "k", "1"}));
    EXPECT_EQ(SimEnvironment::restoreArguments("-g", "k", std::nullopt),
              (Lines{"defaults", "delete", "-g", "k"}));
    EXPECT_EQ(SimEnvironment::statusBarArguments({.batteryPercent = 150, .wifiBars = -2, .cellBars = 9}),
              (Lines{"--batteryLevel", "100", "--wifiBars", "0", "--cellularBars", "4"}));
    EXPECT_EQ(SimEnvironment::statusBarArguments({.time = "09:41", .charging = false}),
              (Lines{"--time", "09:41", "--batteryState", "discharging"}));
    EXPECT_TRUE(SimEnvironment::statusBarArguments({.hideNotifications = true}).empty());

    EXPECT_EQ(SimEnvironment::defaultsWriteArguments("/p", "k", "real", "2.5"),
              (Lines{"defaults", "write", "/p", "k", "-float", "2.5"}));
    EXPECT_EQ(SimEnvironment::defaultsWriteArguments("/p", "k", "boolean", "YES")[4], "-bool");
    EXPECT_EQ(
        errorText([] { SimEnvironment::defaultsWriteArguments("/p", "k", "Int", "1"); }),
        "unsupported: A preference of type Int can't be set here. Use int, long, float, bool or string.");
}

TEST(SimEnvironment, APushPayloadKeepsItsAlertWhateverTheDataHolds) {
    EXPECT_EQ(
        SimEnvironment::pushPayload({.app = "a", .title = "Hi", .body = "There", .data = {{"id", "7"}}}),
        R"({"aps":{"alert":{"body":"There","title":"Hi"}},"id":"7"})");
    EXPECT_EQ(SimEnvironment::pushPayload({.app = "a", .title = "T\"", .body = "", .data = {{"aps", "x"}}}),
              R"({"aps":{"alert":{"body":"","title":"T\""}}})");
}

TEST(SimEnvironment, PreferencesAreTypedRecordsSortedByKey) {
    EXPECT_TRUE(SimEnvironment::preferences("d", PropertyList::dictionary({})).empty());
    auto records = SimEnvironment::preferences(
        "d", PropertyList::dictionary({{"b", PropertyList::integer(1)},
                                       {"a", PropertyList::boolean(true)},
                                       {"e", PropertyList::real(2.0)},
                                       {"c", PropertyList::data("hi!?")},
                                       {"d", PropertyList::date(0)},
                                       {"f", PropertyList::string("x")},
                                       {"g", PropertyList::array({PropertyList::integer(1)})}}));
    std::vector<std::string> seen;
    for (const auto& record : records) {
        EXPECT_EQ(record.domain, "d");
        seen.push_back(record.key + " " + record.type + " " + record.value);
    }
    EXPECT_EQ(seen, (Lines{"a bool true", "b int 1", "c data aGkhPw==", "d date 2001-01-01T00:00:00Z",
                           "e float 2", "f string x", "g array (1)"}));
}

TEST(SimLaunchInput, LanguageAndRegionOptionsFollowTheAppsArguments) {
    EXPECT_EQ(
        SimLaunchInput::arguments("com.x", {.arguments = {"-a", "b"}, .language = "en", .locale = "en_GB"}),
        (Lines{"com.x", "-a", "b", "-AppleLanguages", "(en)", "-AppleLocale", "en_GB"}));
    EXPECT_EQ(SimLaunchInput::arguments("com.x", {.locale = "en_US@calendar=japanese;numbers=arab"}).back(),
              "en_US@calendar=japanese;numbers=arab");
    const char* tag = "failed: Launch language or locale must be a language/locale identifier.";
    for (ControlLaunchOptions refused :
         {ControlLaunchOptions{.language = ""}, ControlLaunchOptions{.language = "pt-BR", .locale = "pt BR"},
          ControlLaunchOptions{.language = "zh_Hant.TW"}, ControlLaunchOptions{.locale = "fr(FR)"}}) {
        EXPECT_EQ(errorText([&] { SimLaunchInput::arguments("com.x", refused); }), tag);
    }
    EXPECT_EQ(SimLaunchInput::environment({{"FOO", "1"}, {"", "e"}}),
              (std::map<std::string, std::string>{{"SIMCTL_CHILD_", "e"}, {"SIMCTL_CHILD_FOO", "1"}}));
    for (std::string name : {std::string("A=B"), std::string("A\0B", 3)}) {
        EXPECT_EQ(errorText([&] {
                      SimLaunchInput::environment({{name, "1"}});
                  }),
                  "failed: A launch environment name can't hold \"=\" or a NUL character.");
    }
}

// --- Restores ----------------------------------------------------------------------------------------

struct RestoreLog {
    std::vector<std::string> undone;
    std::set<std::string> failing;

    SimRestores::Undo undo(std::string key) {
        return [this, key]() -> boost::asio::awaitable<void> {
            undone.push_back(key);
            if (failing.contains(key)) {
                throw ControlError::failed(key + " failed");
            }
            co_return;
        };
    }
};

std::string restore(boost::asio::io_context& io, SimRestores& restores) {
    auto done = boost::asio::co_spawn(io, restores.restoreAll(), boost::asio::use_future);
    io.restart();
    io.run();
    try {
        done.get();
    } catch (const ControlError& error) {
        return error.reason();
    }
    return "ok";
}

TEST(SimRestores, UndoesTheMostRecentFirstAndKeepsWhatFailedForTheNextWalk) {
    boost::asio::io_context io;
    RestoreLog log;
    SimRestores restores;
    EXPECT_EQ(restore(io, restores), "ok") << "nothing recorded, nothing run";
    for (const char* key : {"A", "B", "C"}) {
        restores.append(key, log.undo(key));
    }
    log.failing = {"B"};
    EXPECT_EQ(restore(io, restores), "B failed");
    EXPECT_EQ(log.undone, (Lines{"C", "B", "A"}));
    EXPECT_EQ(restores.keys(), (Lines{"B"}));
    log.failing.clear();
    EXPECT_EQ(restore(io, restores), "ok");
    EXPECT_EQ(log.undone.back(), "B") << "a second walk tries it again";
    EXPECT_TRUE(restores.keys().empty());

    for (const char* key : {"A", "B", "C"}) {
        restores.append(key, log.undo(key));
    }
    log.failing = {"A", "C"};
    EXPECT_EQ(restore(io, restores), "A failed") << "the earliest recorded failure is reported";
    EXPECT_EQ(restores.keys(), (Lines{"A", "C"}));
}

TEST(SimRestores, AnEntryRecordedDuringAWalkStaysAndTwinEntriesGoTogether) {
    boost::asio::io_context io;
    RestoreLog log;
    SimRestores restores;
    restores.append("late-maker", [&]() -> boost::asio::awaitable<void> {
        restores.append("late", log.undo("late"));
        co_return;
    });
    restores.append("twin", log.undo("twin-first"));
    restores.append("twin", log.undo("twin-second"));
    EXPECT_EQ(restore(io, restores), "ok");
    EXPECT_EQ(log.undone, (Lines{"twin-second", "twin-first"})) << "the state captured first is left";
    EXPECT_EQ(restores.keys(), (Lines{"late"}));
}

// --- The controller's conditions -------------------------------------------------------------------

struct ConditionsFixture : ControllerFixture {
    // The guest's defaults as "domain key" -> printed value; reads of others fail.
    std::map<std::string, std::string> defaults;
    std::set<std::string> failingCommands;
    std::vector<std::string> payloads;

    ConditionsFixture() {
        script = [this](const std::vector<std::string>& arguments) -> std::string {
            std::string line = fmt::format("{}", fmt::join(arguments, " "));
            for (const auto& failing : failingCommands) {
                if (line.find(failing) != std::string::npos) {
                    throw Tools::Failure("simctl", 1, "refused: " + failing, false);
                }
            }
            if (arguments.size() >= 6 && arguments[2] == "defaults" && arguments[3] == "read") {
                auto found = defaults.find(arguments[4] + " " + arguments[5]);
                if (found == defaults.end()) {
                    throw Tools::Failure("simctl", 1, "does not exist", false);
                }
                return found->second;
            }
            if (arguments.front() == "push") {
                payloads.push_back(readWholeFile(arguments.back()).value_or("missing"));
            }
            if (arguments.front() == "ui" && arguments.size() == 3) {
                return arguments[2] == "content_size" ? "large\n" : "disabled\n";
            }
            return toolOutput;
        };
        device->returns(SimDeviceMethod::setDebugOption, true);
        device->returns(SimDeviceMethod::clearLocation, true);
    }
    std::string spawn(const std::string& rest) const { return std::string("10s spawn ") + udid + " " + rest; }
    std::string simctl(const std::string& timeout, const std::string& command,
                       const std::string& rest) const {
        return timeout + " " + command + " " + udid + (rest.empty() ? "" : " " + rest);
    }
};

TEST_F(ConditionsFixture, ASettingChangedTwiceIsPutBackAsItWasBeforeTheFirstChange) {
    make();
    defaults["com.apple.Accessibility ReduceMotionEnabled"] = "0\n";
    call(controller->setEnvironment({.reduceMotion = true}));
    call(controller->setEnvironment({.reduceMotion = false}));
    EXPECT_EQ(runsFrom(), (Lines{
                              spawn("defaults read com.apple.Accessibility ReduceMotionEnabled"),
                              spawn("defaults write com.apple.Accessibility ReduceMotionEnabled -bool YES"),
                              spawn("notifyutil -p com.apple.accessibility.reduce.motion.status"),
                              spawn("defaults write com.apple.Accessibility ReduceMotionEnabled -bool NO"),
                              spawn("notifyutil -p com.apple.accessibility.reduce.motion.status"),
                          }));
    std::size_t before = toolRuns.size();
    call(controller->resetEnvironment());
    EXPECT_EQ(runsFrom(before), (Lines{spawn("defaults write com.apple.Accessibility ReduceMotionEnabled 0"),
                                       "5s spawn " + std::string(udid) +
                                           " notifyutil -p com.apple.accessibility.reduce.motion.status"}));
    before = toolRuns.size();
    call(controller->resetEnvironment());
    EXPECT_EQ(toolRuns.size(), before) << "an empty list runs nothing";

    call(controller->setEnvironment({.boldText = true}));
    before = toolRuns.size();
    call(controller->resetEnvironment());
    EXPECT_EQ(runsFrom(before).front(),
              spawn("defaults delete com.apple.Accessibility EnhancedTextLegibilityEnabled"))
        << "a key that did not exist is deleted";
}

TEST_F(ConditionsFixture, LocaleFontContrastAndAnimationsAreSetAndUndoneInReverse) {
    make();
    defaults["-g AppleLocale"] = "en_US\n";
    call(controller->setEnvironment(
        {.fontScale = 1.24, .highContrast = true, .animationScale = 1, .locale = "de_DE"}));
    EXPECT_EQ(runsFrom(), (Lines{
                              simctl("10s", "ui", "content_size"),
                              simctl("10s", "ui", "content_size extra-extra-large"),
                              simctl("10s", "ui", "increase_contrast"),
                              simctl("10s", "ui", "increase_contrast enabled"),
                              spawn("defaults read -g AppleLocale"),
                              spawn("defaults write -g AppleLocale -string de_DE"),
                              spawn("defaults read -g AppleLanguages"),
                              spawn("defaults write -g AppleLanguages -array de-DE"),
                          }));
    auto debug = device->argumentsOf(SimDeviceMethod::setDebugOption);
    ASSERT_EQ(debug.size(), 1U);
    EXPECT_EQ(debug[0].at(1).asBool(), false) << "a scale of 1 switches slow animations off";
    EXPECT_EQ(controller->restoreKeys(), (Lines{"contentSize", "contrast", "slowAnimations",
                                                "global.AppleLocale", "global.AppleLanguages"}));

    std::size_t before = toolRuns.size();
    call(controller->resetEnvironment());
    EXPECT_EQ(runsFrom(before), (Lines{
                                    spawn("defaults delete -g AppleLanguages"),
                                    spawn("defaults write -g AppleLocale en_US"),
                                    simctl("10s", "ui", "increase_contrast disabled"),
                                    simctl("10s", "ui", "content_size large"),
                                }));
    EXPECT_EQ(device->argumentsOf(SimDeviceMethod::setDebugOption).size(), 2U);
    EXPECT_TRUE(controller->restoreKeys().empty());
}

TEST_F(ConditionsFixture, RefusalsAndFailuresLeaveWhatTheyShould) {
    make();
    EXPECT_EQ(failure(controller->setEnvironment({.fontScale = 1.0, .displayDensity = 3})),
              "unsupported: A simulator's density is fixed by its device type. Use another simulator.");
    EXPECT_TRUE(toolRuns.empty()) << "the content size is not even read";

    failingCommands = {"ui " + std::string(udid) + " content_size"};
    EXPECT_THROW(call(controller->setEnvironment({.fontScale = 2})), Tools::Failure)
        << "a failing read fails the call before the setting changes";
    EXPECT_TRUE(controller->restoreKeys().empty());
    failingCommands.clear();

    // A failing undo stays and is tried again; the others are done. A reset puts back only what the
    // environment changed: the status bar's override stays in force, recorded for the session's end.
    call(controller->setStatusBar(ControlStatusBar{.time = "09:41"}));
    call(controller->setEnvironment({.boldText = true, .highContrast = true}));
    failingCommands = {"increase_contrast"};
    EXPECT_THROW(call(controller->resetEnvironment()), Tools::Failure);
    EXPECT_EQ(controller->restoreKeys(), (Lines{"statusBar", "contrast"}));
    failingCommands.clear();
    std::size_t before = toolRuns.size();
    call(controller->resetEnvironment());
    EXPECT_EQ(controller->restoreKeys(), (Lines{"statusBar"}));
    EXPECT_EQ(runsFrom(before), (Lines{simctl("10s", "ui", "increase_contrast disabled")}))
        << "the status bar is not cleared by a reset";

    call(controller->setStatusBar(ControlStatusBar{.batteryPercent = 5}));
    failingCommands = {"status_bar"};
    EXPECT_EQ(call(controller->finish()),
              "Simulator conditions could not be restored: simctl exited 1: refused: status_bar");
    for (auto* operation :
         {+[](SimulatorController& c) { return c.setNetwork(ControlNetworkCondition::edge); },
          +[](SimulatorController& c) { return c.setCamera(std::nullopt); }}) {
        EXPECT_TRUE(failure(operation(*controller)).starts_with("unsupported: A simulator "))
            << "refused also after the session ended";
    }
}

// A restore that fails is a problem of the finish whatever its error says, even nothing.
TEST_F(ConditionsFixture, AFinishTellsARestoreThatFailedWithoutWords) {
    make();
    call(controller->setStatusBar(ControlStatusBar{.batteryPercent = 5}));
    script = [](const std::vector<std::string>&) -> std::string { throw std::runtime_error(""); };
    EXPECT_EQ(call(controller->finish()), "Simulator conditions could not be restored: ");
}

TEST_F(ConditionsFixture, NotificationsPermissionsAndTheStatusBar) {
    make();
    call(controller->sendNotification(
        {.app = "com.x", .title = "Hi", .body = "There", .data = {{"aps", "no"}}}));
    failingCommands = {"push"};
    EXPECT_THROW(call(controller->sendNotification({.app = "com.x", .title = "T", .body = "B"})),
                 Tools::Failure);
    failingCommands.clear();
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0], R"({"aps":{"alert":{"body":"There","title":"Hi"}}})");
    auto push = runsFrom().front();
    EXPECT_TRUE(push.starts_with(simctl("15s", "push", "com.x " + scratch.path().string() + "/")) &&
                push.find("/obrisk-push-") != std::string::npos)
        << push;
    EXPECT_TRUE(push.ends_with(".json"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "no payload is left behind, sent or not";

    std::size_t before = toolRuns.size();
    call(controller->resetPermissions("com.x"));
    call(controller->setStatusBar(ControlStatusBar{.hideNotifications = true}));
    call(controller->setStatusBar(ControlStatusBar{.time = "09:41", .batteryPercent = 100}));
    call(controller->setStatusBar(std::nullopt));
    EXPECT_EQ(runsFrom(before), (Lines{
                                    simctl("15s", "privacy", "reset all com.x"),
                                    simctl("10s", "status_bar", "override --time 09:41 --batteryLevel 100"),
                                    simctl("10s", "status_bar", "clear"),
                                }));
    EXPECT_EQ(controller->restoreKeys(), (Lines{"statusBar"})) << "permissions are not given back";
}

TEST_F(ConditionsFixture, LaunchOptionsAndNamedKeys) {
    make();
    toolOutput = "com.x: 42\n";
    call(controller->launch("com.x", ControlLaunchOptions{.arguments = {"-v"}}));
    call(controller->launch("com.x", ControlLaunchOptions{.environment = {{"FOO", "1"}}, .locale = "en_GB"}));
    EXPECT_EQ(runsFrom(), (Lines{simctl("28s", "launch", "com.x -v"),
                                 "30s launch --terminate-running-process " + std::string(udid) +
                                     " com.x -AppleLocale en_GB [SIMCTL_CHILD_FOO=1]"}));

    mark();
    call(controller->pressNamed("enter", {ControlModifier::command, ControlModifier::shift}));
    EXPECT_EQ(sent(), (Lines{"key 227 1", "key 225 1", "key 40 1", "key 40 2", "key 225 2", "key 227 2"}));
    mark();
    call(controller->pressNamed("volumeUp", {}));
    // The call may already have moved virtual time past the button's hold; either way the release
    // follows the press once the hold (begun on the input queue) is over.
    hid->queue().sync([] {});
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), (Lines{"button 12:233 1", "button 12:233 2"})) << "as the controller's own press";
    const char* button = "unsupported: Modifiers require a keyboard key, not a hardware button.";
    EXPECT_EQ(failure(controller->pressNamed("home", {ControlModifier::alt})), button);
    EXPECT_EQ(failure(controller->pressNamed("mute", {ControlModifier::alt})), button);
    EXPECT_EQ(failure(controller->pressNamed("Mute", {})),
              "unsupported: Simulator has no verified Mute key path.");
}

TEST_F(ConditionsFixture, MuteOnTheLegacyRouteHonoursAnotherProgramsHold) {
    make(true);
    takenOver = true;
    EXPECT_EQ(failure(controller->pressNamed("mute", {})),
              std::string("unavailable: ") + SimAgentInput::takenOverText);
    takenOver = false;
    EXPECT_EQ(failure(controller->pressNamed("mute", {})), "no error");
}

// Waits for the background route, moving virtual time on, until `count` points were set.
struct RouteFixture : ConditionsFixture {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, double>> points; // when (virtual ms), latitude

    RouteFixture() {
        device->method(SimDeviceMethod::setLocation, [this](const SimValue::List& arguments) {
            std::lock_guard lock(mutex);
            points.emplace_back(elapsedMilliseconds(), *arguments.at(0).asNumber());
            return SimCallResult{SimValue(true), std::nullopt};
        });
    }
    std::size_t pointCount() {
        std::lock_guard lock(mutex);
        return points.size();
    }
    // Waits for `count` points, moving virtual time on to each next sleeper unless `moving` is false
    // (points due now: moving on while one is being set would send the next one early).
    void awaitPoints(std::size_t count, bool moving = true) {
        for (int round = 0; round < 30000 && pointCount() < count; ++round) {
            if (moving) {
                clock.advanceToNext();
            }
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(pointCount(), count);
    }
};

TEST_F(RouteFixture, PointsComeAtTheirTimesFromOneStartInTheOrderGiven) {
    make();
    call(controller->playRoute({{1, 0, 0}, {2, 0, 1000}, {3, 0, 500}}));
    awaitPoints(3);
    // Other sleepers of the fixture may move virtual time on while a point is being set, so each
    // time is checked against the window it must fall in.
    EXPECT_EQ(points[0].second, 1);
    EXPECT_EQ(points[1].second, 2);
    EXPECT_EQ(points[2].second, 3);
    EXPECT_LT(points[0].first, 500) << "the first point at once";
    EXPECT_GE(points[1].first, 1000) << "the second at its time";
    EXPECT_LT(points[1].first, 1500);
    EXPECT_GE(points[2].first, points[1].first);
    EXPECT_LT(points[2].first, 1500) << "a point whose time has passed comes right after the one before";
    EXPECT_EQ(failure(controller->playRoute({})), "failed: A route needs at least one point.");
    EXPECT_EQ(controller->restoreKeys(), (Lines{"route"}));
}

TEST_F(RouteFixture, AStoppedRouteSendsNothingMoreAndClearsTheLocationAndAResetLeavesItPlaying) {
    make();
    call(controller->stopRoute());
    EXPECT_EQ(device->argumentsOf(SimDeviceMethod::clearLocation).size(), 1U) << "cleared with no route";

    // With time standing still: a start that moved time on to the next sleeper while it waited
    // for its answer on a busy machine could bring the route's second point due.
    callStill(controller->playRoute({{1, 0, 0}, {2, 0, 5000}}));
    awaitPoints(1, false);
    callStill(controller->playRoute({{3, 0, 0}, {4, 0, 5000}}));
    awaitPoints(2, false);
    EXPECT_EQ(controller->restoreKeys(), (Lines{"route"})) << "one entry for both routes";
    callStill(controller->resetEnvironment());
    EXPECT_EQ(device->argumentsOf(SimDeviceMethod::clearLocation).size(), 1U) << "a reset leaves the route";
    EXPECT_EQ(controller->restoreKeys(), (Lines{"route"}));
    callStill(controller->stopRoute());
    EXPECT_EQ(device->argumentsOf(SimDeviceMethod::clearLocation).size(), 2U);
    clock.advance(20s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pointCount(), 2U) << "neither route sends a point after the reset";
    EXPECT_EQ(points.back().second, 3);
}

} // namespace
} // namespace obrisk
