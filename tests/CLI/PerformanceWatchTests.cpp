// performance watch: its arguments, the lines of explicit targets and of a device set, the drift
// repair exchanges of simulators and emulators, denied targets, and the folder watch's settle window.

#include "CLI/CLIClient.h"
#include "CLI/DeviceSetChanges.h"
#include "CLI/PerformanceWatch.h"
#include "PerformanceTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;

// Upper-case hex is the form parse gives back, so these constants serve both as command words and
// as the ids expected in requests, script keys and output lines.
const std::string simA = "sim:0B8F5C2E-AAAA-4000-8000-00000000000A";
const std::string simB = "sim:0B8F5C2E-AAAA-4000-8000-00000000000B";

TEST(PerformanceWatchWords, RulesOfTargetsAndOptions) {
    // The simulator id goes in with lower-case hex and comes out equal to simA, while the emulator
    // name keeps its case.
    auto lower = PerformanceWatch::parse({"sim:0b8f5c2e-aaaa-4000-8000-00000000000a", "avd:Pixel_8.a-b"});
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->targets, (std::vector<std::string>{simA, "avd:Pixel_8.a-b"}));
    EXPECT_EQ(lower->interval, 5);
    EXPECT_TRUE(PerformanceWatch::parse({"avd:Телефон_2"})) << "letters of any script";
    // 300 is the longest interval accepted; the refused list below holds 301, and 1 as too short.
    auto set = PerformanceWatch::parse(
        {"--set", "/sets/ci", "--required", R"(["push"])", "--interval", "300", "--apply", "--once"});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->setPath, "/sets/ci");
    EXPECT_TRUE(set->apply && set->once);
    EXPECT_TRUE(PerformanceWatch::parse({simA, "--required", R"(["push","files-recents"])"}));

    // Each entry is refused as a whole. The pair of simA and its lower-case spelling shows that
    // duplicates are found after the id is normalised. The long values sit just past a limit: a
    // capability id of 65 characters, an emulator name of 101, and a set path of 1025 counting its
    // slash. A required list is refused with an emulator target even though the same list is fine
    // for a simulator.
    const std::vector<std::vector<std::string>> refused{
        {},
        {simA, "--set", "/sets/ci"},
        {simA, "--interval", "1"},
        {simA, "--interval", "301"},
        {simA, "--interval"},
        {simA, "--required", "push"},
        {simA, "--required", "[]"},
        {simA, "--required", R"([1])"},
        {simA, "--required", R"(["a", 2])"},
        {simA, "--required", "[\"" + std::string(65, 'x') + "\"]"},
        {"avd:P", "--required", R"(["push"])"},
        {simA, "sim:0b8f5c2e-aaaa-4000-8000-00000000000A"},
        {"sim:not-a-uuid"},
        {"avd:-P"},
        {"avd:.P"},
        {"avd:Pixel 8"},
        {"avd:"},
        {"avd:" + std::string(101, 'p')},
        {"phone:1"},
        {simA, "--apply", "--apply"},
        {simA, "--watch"},
        {"--set", "sets/ci"},
        {"--set", "/" + std::string(1024, 's')},
    };
    for (const auto& words : refused) {
        std::string shown;
        for (const auto& word : words) {
            shown += word + " ";
        }
        EXPECT_FALSE(PerformanceWatch::parse(words)) << shown;
    }
    // Builds a JSON array of 33 short, distinct ids, c0 to c32, with a comma before each one but
    // the first. A valid target is added afterwards, so that the number of ids is what gets the
    // words refused.
    std::vector<std::string> ids{"--required", "["};
    for (int i = 0; i < 33; ++i) {
        ids[1] += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
    }
    ids[1] += "]";
    ids.push_back(simA);
    EXPECT_FALSE(PerformanceWatch::parse(ids)) << "33 capability ids";
}

// A simulator verification report.
JSONValue verification(const std::string& target, bool matches, JSONValue live = JSONValue(),
                       JSONValue unexpected = JSONArray{}) {
    // The unexpected argument fills only the saved side. The live side is passed whole and is null
    // by default, which the watch takes as a simulator to repair through the offline exchange.
    return JSONValue::object({{"deviceId", target},
                              {"matches", matches},
                              {"saved", JSONValue::object({{"unexpected_disabled", unexpected},
                                                           {"blocked_features", JSONArray{}},
                                                           {"missing_disabled", JSONArray{"com.apple.a"}}})},
                              {"live", live}});
}

// The changes and the expect digest are the same whether or not the report matches, so tests vary
// only the match, the boot id and the conflicts. The digest is what a later guest-reconcile
// request must carry back.
JSONValue guestReport(const std::string& target, bool matches, std::string bootId = "b-1",
                      JSONValue conflicts = JSONArray{}) {
    return JSONValue::object({{"deviceId", target},
                              {"bootId", bootId},
                              {"matches", matches},
                              {"restored", false},
                              {"changes", JSONArray{"animator_duration_scale"}},
                              {"conflicts", conflicts},
                              {"expect", "sha256:" + std::string(64, 'e')}});
}

// Runs a whole watch against a scripted peer. A test fills the script with on, then run parses the
// words and connects a client to the app; the app's thread calls answer for each request, and the
// watch writes its JSON lines to out, which lines parses again. A test can call run more than
// once, but served, out, the clock and the app's request log carry over between runs, so it clears
// served and out itself where it needs a fresh start.
class PerformanceWatchTest : public ::testing::Test {
protected:
    // Answers of perfprobe calls by "<action> <deviceId>", each a queue; an empty queue repeats its
    // last answer. Nothing answered closes the connection.
    using Answer = std::optional<ControlFrame>;
    std::map<std::string, std::vector<Answer>> script;
    // How often each key was answered, which is also the index of its next answer. It keeps
    // counting past the end of the queue.
    std::map<std::string, std::size_t> served;
    std::mutex mutex;

    // Replaces the queue but leaves the served count alone. A key that was already answered once
    // would start at the second entry of its new queue unless served is cleared first.
    void on(const std::string& key, std::vector<Answer> answers) {
        std::lock_guard lock(mutex);
        script[key] = std::move(answers);
    }

    // Runs on the app's thread while the test thread may be in on, hence the lock around script
    // and served. An empty optional makes the app close the connection, which is how tests stage a
    // lost link.
    std::optional<ControlFrame> answer(const std::string& method, const JSONValue& params) {
        if (method != "perfprobe") {
            return errorFrame(ControlError::failed("unexpected " + method));
        }
        // The device id wins over the set path because a check inside a device set carries both.
        // Such a verify is therefore scripted as "verify <deviceId>", and only calls without a
        // device, such as set-list, are keyed by the path.
        const JSONValue* device = params["deviceId"];
        std::string key =
            *params["action"]->asString() + " " +
            (device && device->asString() ? *device->asString() : *params["setPath"]->asString());
        std::lock_guard lock(mutex);
        auto found = script.find(key);
        // A key nobody scripted gets an error frame and the connection stays open, unlike a
        // scripted empty answer. An unexpected request thus shows up in the output line instead of
        // looking like a lost link.
        if (found == script.end() || found->second.empty()) {
            return errorFrame(ControlError::failed("unscripted " + key));
        }
        std::size_t& next = served[key];
        // With two answers the indexes served are 0, 1, 1, 1 and so on. The subtraction can't
        // wrap, since an empty queue has already returned above.
        Answer reply = found->second[std::min(next, found->second.size() - 1)];
        ++next;
        return reply;
    }

    int run(const std::vector<std::string>& words) {
        auto watch = PerformanceWatch::parse(words);
        // A fatal ASSERT needs a function returning void, so bad words are recorded as a failure
        // here and -1, which no test expects, is returned before watch is dereferenced.
        EXPECT_TRUE(watch);
        if (!watch) {
            return -1;
        }
        CLIClient client(app.connect(), {in, out, err});
        return watch->run(client, PerformanceWatch::Context{clock, out});
    }

    // Parses the output from the beginning on each call, so it holds the lines of every run since
    // out was last cleared.
    std::vector<JSONValue> lines() const {
        std::vector<JSONValue> parsed;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) {
            parsed.push_back(JSONValue::parse(line));
        }
        return parsed;
    }

    SteppingClock clock;
    std::istringstream in;
    std::ostringstream out, err;
    // Declared last so that it is destroyed first. Its destructor joins the thread that calls
    // answer, so script, served and mutex outlive the last call.
    SocketScriptApp app{
        [this](const std::string& method, const JSONValue& params) { return answer(method, params); }};
};

TEST_F(PerformanceWatchTest, OfflineDriftIsRepairedByPreviewApplyAndVerify) {
    // The services are given as z, then b, while the output line is expected to list them as b,
    // then z.
    JSONValue preview = JSONValue::object(
        {{"expect", "sha256:" + std::string(64, 'a')},
         {"changes",
          JSONValue::object(
              {{"com.apple.z", JSONValue::object({{"before", "enabled"}, {"after", "disabled"}})},
               {"com.apple.b", JSONValue::object({{"before", "enabled"}, {"after", "disabled"}})}})}});
    // The first answer reports the drift and the second is for the verification after the apply. A
    // repair confirmed this way counts as success, so the status is 0.
    on("verify " + simA, {resultFrame(verification(simA, false)), resultFrame(verification(simA, true))});
    on("preview " + simA, {resultFrame(preview)});
    on("apply " + simA, {resultFrame(JSONValue::object({{"applied", true}}))});
    EXPECT_EQ(run({simA, "--apply", "--once", "--required", R"(["push"])"}), 0);

    auto calls = paramsOf(app.requests(), "perfprobe");
    const std::string device = R"("deviceId":")" + simA + R"(")";
    const std::string verify =
        R"({"action":"verify",)" + device + R"(,"profile":"lean","required":["push"]})";
    // The digest returned by the preview must come back as expect in the apply request, and both
    // carry the reconcile flag. The comparison is on encoded text, so the order of the keys
    // matters too.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         verify,
                         R"({"action":"preview",)" + device +
                             R"(,"profile":"lean","reconcile":true,"required":["push"]})",
                         R"({"action":"apply",)" + device + R"(,"expect":"sha256:)" + std::string(64, 'a') +
                             R"(","profile":"lean","reconcile":true,"required":["push"]})",
                         verify}));
    ASSERT_EQ(lines().size(), 1u);
    const JSONValue line = lines()[0];
    EXPECT_EQ(*line["state"], JSONValue("applied"));
    EXPECT_EQ(*line["changedServices"], (JSONValue(JSONArray{"com.apple.b", "com.apple.z"})));
    EXPECT_EQ(*line["application"], JSONValue::object({{"applied", true}}));
    EXPECT_EQ(*line["verification"], verification(simA, true));
}

TEST_F(PerformanceWatchTest, LiveDriftUsesTheLiveExchangeAndUnsafeDriftIsLeftAlone) {
    // A live side that is present selects preview-live and apply-live, and its empty
    // unexpected_disabled list lets the repair go ahead.
    JSONValue liveSide = JSONValue::object({{"unexpected_disabled", JSONArray{}}});
    on("verify " + simA,
       {resultFrame(verification(simA, false, liveSide)), resultFrame(verification(simA, false, liveSide))});
    on("preview-live " + simA,
       {resultFrame(JSONValue::object({{"expect", "sha256:" + std::string(64, 'b')},
                                       {"changes", JSONValue::object({{"com.apple.x", JSONObject{}}})}}))});
    // No fresh match follows: the second verify repeats the drift, so the line keeps the state
    // drift although it also records the application.
    on("apply-live " + simA, {resultFrame(JSONValue::object({{"applied", false}}))});
    // Unexpectedly disabled services on the live side: never repaired automatically.
    on("verify " + simB, {resultFrame(verification(
                             simB, false, JSONValue::object({{"unexpected_disabled", JSONArray{"x"}}})))});
    EXPECT_EQ(run({simA, simB, "--apply", "--once"}), 1);
    auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*all[0]["state"], JSONValue("drift")) << "the fresh verification still differs";
    EXPECT_TRUE(all[0]["application"]);
    EXPECT_EQ(*all[1]["state"], JSONValue("drift"));
    // Looking up an absent key gives a null pointer, so this checks that the line has no
    // application at all, not that it holds a JSON null.
    EXPECT_EQ(all[1]["application"], nullptr);
    EXPECT_EQ(paramsOf(app.requests(), "perfprobe").size(), 5u) << "verify, preview, apply, verify, verify";
}

TEST_F(PerformanceWatchTest, ReportsThatDoNotFitAreDeferred) {
    // Drops one required part from an otherwise proper report, so the missing saved side alone
    // makes it invalid.
    JSONValue noSaved = verification(simA, false);
    noSaved.asObject()->erase("saved");
    on("verify " + simA, {resultFrame(noSaved)});
    on("verify " + simB, {resultFrame(verification(simB, false))});
    // The verification said drift but the preview lists nothing to change. The two contradict each
    // other, so the watch defers and no apply is scripted.
    on("preview " + simB,
       {resultFrame(JSONValue::object({{"expect", "sha256:x"}, {"changes", JSONObject{}}}))});
    EXPECT_EQ(run({simA, simB, "--apply", "--once"}), 1);
    auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    // Whole lines are compared, so an extra field would fail the test. The second line also shows
    // that a deferred target doesn't keep the next one from being checked.
    EXPECT_EQ(all[0], JSONValue::object({{"deviceId", simA},
                                         {"state", "deferred"},
                                         {"error", "Invalid simulator verification report."}}));
    EXPECT_EQ(all[1],
              JSONValue::object(
                  {{"deviceId", simB},
                   {"state", "deferred"},
                   {"error", "The profile changed while preparing reconciliation. Verify it again."}}));
}

TEST_F(PerformanceWatchTest, GuestDriftIsReconciledOnlyOnTheSameBoot) {
    on("guest-watch avd:P",
       {resultFrame(guestReport("avd:P", false)), resultFrame(guestReport("avd:P", true))});
    on("guest-reconcile avd:P", {resultFrame(JSONValue::object({{"deviceId", "avd:P"}, {"applied", true}}))});
    // The second report matches but names boot b-2 instead of b-1, so it can't confirm a repair
    // made on the earlier boot and the target is deferred.
    on("guest-watch avd:Q",
       {resultFrame(guestReport("avd:Q", false)), resultFrame(guestReport("avd:Q", true, "b-2"))});
    on("guest-reconcile avd:Q", {resultFrame(JSONValue::object({{"deviceId", "avd:Q"}, {"applied", true}}))});
    on("guest-watch avd:R", {resultFrame(guestReport("avd:R", false, "b-1", JSONArray{"sync"}))});
    EXPECT_EQ(run({"avd:P", "avd:Q", "avd:R", "--apply", "--once"}), 1);
    auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(*all[0]["state"], JSONValue("applied"));
    EXPECT_EQ(*all[0]["changedSettings"], JSONValue(JSONArray{"animator_duration_scale"}));
    EXPECT_EQ(*all[0]["application"], JSONValue::object({{"deviceId", "avd:P"}, {"applied", true}}));
    EXPECT_EQ(all[1], JSONValue::object(
                          {{"deviceId", "avd:Q"},
                           {"state", "deferred"},
                           {"error", "The Android guest changed before reconciliation could be verified."}}));
    EXPECT_EQ(*all[2]["state"], JSONValue("drift")) << "conflicts are never reconciled";
    // Index 1 is the request right after the first guest-watch. Emulators have no preview step:
    // the digest comes straight from the guest report, and no profile is sent.
    EXPECT_EQ(paramsOf(app.requests(), "perfprobe")[1],
              R"({"action":"guest-reconcile","deviceId":"avd:P","expect":"sha256:)" + std::string(64, 'e') +
                  R"("})");
}

TEST_F(PerformanceWatchTest, LinesAreWrittenOnlyWhenTheyChangeExceptRepairs) {
    // simA stays matched; simB is repaired in every pass; the third pass loses the connection.
    on("verify " + simA,
       {resultFrame(verification(simA, true)), resultFrame(verification(simA, true)), std::nullopt});
    // Each pass finds simB drifted and repairs it.
    on("verify " + simB, {resultFrame(verification(simB, false)), resultFrame(verification(simB, true)),
                          resultFrame(verification(simB, false)), resultFrame(verification(simB, true))});
    on("preview " + simB,
       {resultFrame(JSONValue::object(
           {{"expect", "sha256:p"}, {"changes", JSONValue::object({{"l", JSONObject{}}})}}))});
    on("apply " + simB, {resultFrame(JSONValue::object({{"applied", true}}))});
    // Without the once option the watch goes on until the third pass finds the connection closed,
    // which ends it with status 1.
    EXPECT_EQ(run({simA, simB, "--apply", "--interval", "7"}), 1);
    auto all = lines();
    std::vector<std::string> shown;
    for (const JSONValue& line : all) {
        shown.push_back(*line["deviceId"]->asString() + " " + *line["state"]->asString());
    }
    // Pass one writes both targets. Pass two leaves out simA, whose line is unchanged, but repeats
    // the repair of simB. Pass three writes simA as deferred and never reaches simB.
    EXPECT_EQ(shown, (std::vector<std::string>{simA + " matched", simB + " applied", simB + " applied",
                                               simA + " deferred"}));
    // Three passes have two waits between them, each as long as the interval given.
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{7s, 7s})) << "plain sleeps without a device set";
}

TEST_F(PerformanceWatchTest, DeniedTargetsAreNotCheckedAgain) {
    on("guest-watch avd:P",
       {errorFrame(ControlError::notGranted("The person hasn't allowed agent control of Pixel."))});
    // Two passes: the denied emulator is skipped in the second; the third pass's verify of simA drops.
    on("verify " + simA,
       {resultFrame(verification(simA, true)), resultFrame(verification(simA, true)), std::nullopt});
    EXPECT_EQ(run({"avd:P", simA}), 1);
    // The error text is the code of the control error, a colon and its message.
    EXPECT_EQ(lines()[0], JSONValue::object(
                              {{"deviceId", "avd:P"},
                               {"state", "denied"},
                               {"error", "notGranted: The person hasn't allowed agent control of Pixel."}}));
    // The emulator stands before simA, so passes two and three would both have asked for it again
    // before the connection dropped.
    EXPECT_EQ(served["guest-watch avd:P"], 1u);

    // When every explicit target is denied, the watch ends after that pass.
    out.str("");
    served.clear();
    EXPECT_EQ(run({"avd:P"}), 1);
    EXPECT_EQ(lines().size(), 1u);
    // The clock is shared by both runs. The first one slept twice between its three passes, so a
    // total still at two means the second run added no sleep.
    EXPECT_TRUE(clock.sleeps().size() == 2u) << "no wait after the pass that denied the last target";
}

TEST_F(PerformanceWatchTest, DeviceSetMembersAndTheirChanges) {
    // The reported path differs from the /sets/ci asked for, which lets the checks below tell
    // which of the two a line or request uses.
    auto listing = [](std::string identity, std::vector<std::string> members) {
        JSONArray devices;
        for (const auto& id : members) {
            devices.push_back(JSONValue::object({{"deviceId", id}, {"name", "n"}, {"state", "stopped"}}));
        }
        return resultFrame(JSONValue::object({{"setPath", "/sets/resolved"},
                                              {"setIdentity", identity},
                                              {"devices", JSONValue(std::move(devices))}}));
    };
    // An empty set with once: the empty line, status 1.
    on("set-list /sets/ci", {listing("1:2", {})});
    EXPECT_EQ(run({"--set", "/sets/ci", "--once"}), 1);
    EXPECT_EQ(lines(),
              std::vector<JSONValue>{JSONValue::object({{"setPath", "/sets/resolved"}, {"state", "empty"}})});

    // Members are checked inside the set; a later listing with another identity ends the watch.
    out.str("");
    // Needed because set-list was already answered in the run before. With the old count the watch
    // would start at identity 1:3 and keep getting it, and no change of identity would be seen.
    served.clear();
    on("set-list /sets/ci", {listing("1:2", {simA}), listing("1:3", {simA})});
    on("verify " + simA, {resultFrame(verification(simA, true))});
    EXPECT_EQ(run({"--set", "/sets/ci"}), 1);
    // This line names the set by the path from the command line, unlike the empty line above,
    // which uses the path from the listing.
    EXPECT_EQ(lines().back(), JSONValue::object({{"setPath", "/sets/ci"},
                                                 {"state", "deferred"},
                                                 {"error", "The enrolled simulator device set changed."}}));
    // The log covers both runs: index 0 is the listing of the once run, 1 the first listing of
    // this run, and 2 the check that follows it.
    EXPECT_EQ(paramsOf(app.requests(), "perfprobe")[2],
              R"({"action":"verify","deviceId":")" + simA +
                  R"(","profile":"lean","setIdentity":"1:2","setPath":"/sets/resolved"})")
        << "checks inside the set name it as the listing reported it";

    // A duplicate, an emulator and a malformed id. One bad member spoils the whole listing, so
    // there is a single line for the set and none for its members.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{simA, simA}, std::vector<std::string>{"avd:P"},
          std::vector<std::string>{"sim:nope"}}) {
        out.str("");
        served.clear();
        on("set-list /sets/ci", {listing("1:2", bad)});
        EXPECT_EQ(run({"--set", "/sets/ci", "--once"}), 1);
        EXPECT_EQ(lines(),
                  std::vector<JSONValue>{JSONValue::object({{"setPath", "/sets/resolved"},
                                                            {"state", "deferred"},
                                                            {"error", "Invalid simulator membership."}})});
    }
    out.str("");
    served.clear();
    // The listing lacks both the identity and the devices, which is reported as a bad inventory
    // and not as bad membership.
    on("set-list /sets/ci", {resultFrame(JSONValue::object({{"setPath", "/sets/resolved"}}))});
    EXPECT_EQ(run({"--set", "/sets/ci", "--once"}), 1);
    EXPECT_EQ(*lines()[0]["error"], JSONValue("Invalid simulator device set inventory."));
}

TEST(DeviceSetChangesTest, AChangeOpensATwoSecondSettleWindowOfShortWaits) {
    TempFolder folder;
    VirtualClock clock;
    auto changes = DeviceSetChanges::open(folder.path(), clock);
    ASSERT_TRUE(changes);

    // A full wait ends early on a change in the folder.
    auto first = std::async(std::launch::async, [&] { return changes->wait(5s); });
    // The wait blocks its own thread; the file must not appear before that thread is asleep, or
    // the test would not show a sleeping wait being cut short.
    clock.waitForSleepers(1);
    std::ofstream(folder / "member.json") << "{}";
    EXPECT_TRUE(first.get());
    // The virtual clock has not been advanced since the change, so this is also the time at which
    // the window opened.
    const Clock::TimePoint changedAt = clock.now();
    EXPECT_EQ(changes->settleUntil(), changedAt + 2s);

    // Inside the window every wait is at most 250 ms; a change there does not extend it.
    for (int i = 0; i < 9; ++i) {
        auto shortWait = std::async(std::launch::async, [&] { return changes->wait(5s); });
        clock.waitForSleepers(1);
        // This wait ends through the folder change and uses no time. The other eight advance 250
        // ms each, which adds up to exactly the two seconds of the window.
        if (i == 3) {
            std::filesystem::remove(folder / "member.json");
            EXPECT_TRUE(shortWait.get());
            continue;
        }
        clock.advance(250ms);
        EXPECT_FALSE(shortWait.get());
    }
    // The removal in the fourth round would have moved this value if a change inside the window
    // restarted it.
    EXPECT_EQ(changes->settleUntil(), changedAt + 2s);

    // After the window the interval applies again.
    auto full = std::async(std::launch::async, [&] { return changes->wait(5s); });
    clock.waitForSleepers(1);
    clock.advance(4s);
    // This timeout is real time: 4 of the 5 virtual seconds have passed, and the wait must still
    // be pending. The last second then ends it with false, meaning no change.
    EXPECT_EQ(full.wait_for(50ms), std::future_status::timeout) << "still a full wait";
    clock.advance(1s);
    EXPECT_FALSE(full.get());

    // Clearing the window makes the next wait a full one.
    std::ofstream(folder / "again.json") << "{}";
    // The file is written before the wait begins and nobody advances the clock, so the wait has to
    // pick up a change that is already pending.
    EXPECT_TRUE(changes->wait(5s));
    changes->clearSettle();
    EXPECT_EQ(changes->settleUntil(), std::nullopt);
}

TEST(DeviceSetChangesTest, AFolderThatCannotBeWatchedGivesNoWatcher) {
    TempFolder folder;
    EXPECT_EQ(DeviceSetChanges::open(folder / "missing", Clock::live()), nullptr);
    // An existing path is not enough: a regular file is turned down in the same way as a missing
    // folder, with a null pointer.
    std::ofstream(folder / "file") << "x";
    EXPECT_EQ(DeviceSetChanges::open(folder / "file", Clock::live()), nullptr);
}

} // namespace
} // namespace obrisk::testing
