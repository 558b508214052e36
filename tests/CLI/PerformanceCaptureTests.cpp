// performance capture: its arguments, the slots timed against the capture's zero on virtual time,
// lost connections with a reconnect to the same app process, the checks of every reading, the
// build identity and the live-profile observations before and after.

#include "CLI/CLIClient.h"
#include "CLI/PerformanceCapture.h"
#include "PerformanceTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace obrisk::testing {
namespace {

using namespace std::chrono_literals;

JSONValue footprint(const std::string& device, std::int64_t bytes, std::int64_t unavailable = 0) {
    return JSONValue::object(
        {{"deviceId", device},
         {"metric", "physicalFootprintBytes"},
         {"appBytes", 1000},
         {"helpers", JSONValue::object({{"bytes", 10}, {"processes", 1}, {"unavailableProcesses", 0}})},
         {"runtime",
          JSONValue::object({{"bytes", bytes}, {"processes", 2}, {"unavailableProcesses", unavailable}})}});
}

class PerformanceCaptureTest : public ::testing::Test {
protected:
    // What one reading does: take time, drop the connection, fail, or answer.
    struct Reading {
        Clock::Duration takes{};
        bool drops = false;
        bool replacesApp = false; // after dropping, another process takes the socket
        std::optional<ControlError> error{};
        std::optional<JSONValue> result{};
    };

    std::optional<ControlFrame> answer(const std::string& method, const JSONValue& params) {
        if (method == "hello") {
            return helloFails ? errorFrame(ControlError::unavailable("Not ready.")) : resultFrame(hello);
        }
        const std::string action = *params["action"]->asString();
        if (action == "verify" || action == "guest-watch") {
            return resultFrame(profileReports.at(nextProfile++));
        }
        Reading reading = nextReading < readings.size() ? readings[nextReading] : Reading{};
        ++nextReading;
        clock.advance(reading.takes);
        if (reading.drops) {
            if (reading.replacesApp) {
                app.stopListening();
                stranger.emplace(app.socketPath());
            }
            return std::nullopt;
        }
        if (reading.error) {
            return errorFrame(*reading.error);
        }
        return resultFrame(reading.result.value_or(footprint(*params["deviceId"]->asString(), 400'000'000)));
    }

    int run(const std::vector<std::string>& words) {
        auto capture = PerformanceCapture::parse(words);
        EXPECT_TRUE(capture) << "the words should parse";
        if (!capture) {
            return -1;
        }
        CLIClient client(app.connect(), {in, out, err});
        PerformanceCapture::Context context{clock,
                                            [] { return std::string("2026-12-13T10:00:00Z"); },
                                            "testhost Linux 6.1",
                                            app.socketPath(),
                                            out,
                                            err};
        return capture->run(client, context);
    }

    JSONValue report() const { return JSONValue::parse(out.str()); }
    JSONValue observation(std::size_t i) const {
        return report()["evidence"]->operator[]("observations")->asArray()->at(i);
    }
    JSONValue readingAt(std::size_t i) const {
        return report()["run"]->operator[]("readings")->asArray()->at(i);
    }

    static std::vector<std::string> words(std::vector<std::string> extra) {
        std::vector<std::string> all{"sim:A",    "--profile", "lean", "--runtime",
                                     "ios-27.2", "--fixture", "feed"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    JSONValue hello = JSONValue::object({{"build", "b1"}});
    bool helloFails = false;
    std::vector<Reading> readings;
    std::size_t nextReading = 0;
    std::vector<JSONValue> profileReports;
    std::size_t nextProfile = 0;
    std::optional<Stranger> stranger;
    SteppingClock clock;
    std::istringstream in;
    std::ostringstream out, err;
    SocketScriptApp app{
        [this](const std::string& method, const JSONValue& params) { return answer(method, params); }};
};

TEST(PerformanceCaptureWords, RulesAndDefaults) {
    const std::vector<std::string> base{"sim:A", "--profile", "lean", "--runtime", "r", "--fixture", "f"};
    auto with = [&](std::vector<std::string> extra, std::string device = "sim:A") {
        std::vector<std::string> all = base;
        all[0] = device;
        all.insert(all.end(), extra.begin(), extra.end());
        return PerformanceCapture::parse(all);
    };
    auto defaults = with({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(std::vector<std::int64_t>({defaults->warmup, defaults->interval, defaults->samples}),
              std::vector<std::int64_t>({180, 5, 8}));
    EXPECT_EQ(defaults->toleranceMs(), 1000);
    EXPECT_EQ(defaults->target, "sim:A");
    EXPECT_EQ(with({"--interval", "1"})->toleranceMs(), 500);
    EXPECT_TRUE(with({"--processes"})->processes) << "--processes as the last word";
    EXPECT_EQ(with({"--target", "pixel"}, "avd:P")->target, "pixel");
    EXPECT_TRUE(with({"--verify-profile", "applied"}, "avd:P"));
    EXPECT_TRUE(with({"--warmup", "0", "--samples", "120", "--interval", "300"}));

    const std::vector<std::vector<std::string>> refused{
        {"--samples", "4"},
        {"--samples", "121"},
        {"--warmup", "3601"},
        {"--interval", "0"},
        {"--interval", "301"},
        {"--interval", "-5"},
        {"--interval", "5s"},
        {"--target", "x"},
        {"--processes", "--processes"},
        {"--build", " \t"},
        {"--build"},
        {"--build", "--processes"},
        {"--profile", "again"},
        {"--verify-profile", "Lean"},
        {"stray"},
        {"--unknown", "x"},
    };
    for (const auto& extra : refused) {
        EXPECT_FALSE(with(extra)) << extra.front() << " " << extra.back();
    }
    EXPECT_FALSE(with({"--verify-profile", "lean"}, "avd:P"));
    EXPECT_FALSE(with({"--verify-profile", "stock"}, "avd:P"));
    EXPECT_FALSE(with({}, "sim:"));
    EXPECT_FALSE(with({}, "device"));
    EXPECT_FALSE(PerformanceCapture::parse({"sim:A", "--profile", "lean", "--runtime", "r"})) << "no fixture";
}

TEST_F(PerformanceCaptureTest, SlotsKeepToTheCapturesZeroAndLateReadingsFail) {
    readings = {{},
                {.takes = 1200ms}, // finishes after its window
                {}, // not shifted by the slow one before it
                {.takes = 7000ms}, // ends past the next slot's window
                {}};
    EXPECT_EQ(run(words({"--warmup", "10", "--interval", "5", "--samples", "5"})), 1);

    EXPECT_EQ(observation(0), JSONValue::parse(R"({"slot_seconds":10,"started_ms":10000,"finished_ms":10000,
        "sample":)" + footprint("sim:A", 400'000'000).encoded() +
                                               "}"));
    EXPECT_EQ(*observation(1)["failure"], JSONValue("The reading finished after the sampling window."));
    EXPECT_EQ(*observation(1)["finished_ms"], JSONValue(16200));
    EXPECT_TRUE(observation(1)["sample"]) << "a late reading keeps its sample";
    EXPECT_EQ(*observation(2)["started_ms"], JSONValue(20000));
    EXPECT_EQ(observation(2)["failure"], nullptr);
    EXPECT_EQ(*observation(3)["failure"], JSONValue("The reading finished after the sampling window."));
    EXPECT_EQ(*observation(4)["failure"], JSONValue("Missed the sampling window."));
    EXPECT_EQ(*observation(4)["started_ms"], JSONValue(32000));
    EXPECT_EQ(observation(4)["sample"], nullptr);
    EXPECT_EQ(nextReading, 4u) << "a missed slot reads nothing";

    EXPECT_EQ(readingAt(0), JSONValue::parse(R"({"slot_seconds":10,"footprint_bytes":400000000})"));
    EXPECT_EQ(readingAt(1), JSONValue::parse(R"({"slot_seconds":15,"footprint_bytes":null})"));
    const JSONValue evidence = *report()["evidence"];
    EXPECT_EQ(*evidence["failures"], JSONValue(3));
    EXPECT_EQ(*evidence["tolerance_ms"], JSONValue(1000));
    EXPECT_EQ(*evidence["started_at"], JSONValue("2026-12-13T10:00:00Z"));
    EXPECT_EQ(*report()["run"]->operator[]("identity"),
              JSONValue::parse(R"({"build":"b1","fixture":"feed","host":"testhost Linux 6.1",
                                   "runtime":"ios-27.2","target":"sim:A"})"));
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1) << "one line";
}

TEST_F(PerformanceCaptureTest, ALostConnectionReconnectsToTheSameAppAtTheNextSlot) {
    readings = {{}, {.drops = true}, {}, {}, {}};
    EXPECT_EQ(run(words({"--warmup", "0", "--interval", "1", "--samples", "5", "--build", "b1"})), 1);
    EXPECT_EQ(*observation(1)["failure"], JSONValue(std::string(CLIClient::lostConnection)));
    EXPECT_EQ(*observation(2)["reconnected"], JSONValue(true));
    EXPECT_EQ(observation(2)["failure"], nullptr);
    EXPECT_EQ(observation(3)["reconnected"], nullptr);
    EXPECT_EQ(*report()["evidence"]->operator[]("failures"), JSONValue(1));
    EXPECT_EQ(*report()["evidence"]->operator[]("tolerance_ms"), JSONValue(500));
    EXPECT_EQ(app.connections(), 2);
}

TEST_F(PerformanceCaptureTest, AnotherAppBehindTheSocketIsNeverAccepted) {
    readings = {{}, {.drops = true, .replacesApp = true}};
    EXPECT_EQ(run(words({"--warmup", "0", "--interval", "2", "--samples", "5"})), 1);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(*observation(i)["failure"], JSONValue(std::string(PerformanceCapture::closedDuringCapture)))
            << "slot " << i;
        EXPECT_EQ(observation(i)["started_ms"], nullptr);
    }
    EXPECT_EQ(*report()["evidence"]->operator[]("failures"), JSONValue(4));
}

TEST_F(PerformanceCaptureTest, ReadingsMustShowACompleteRuntimeFootprint) {
    JSONValue detailed = footprint("sim:A", 300);
    (*(*detailed.asObject())["runtime"].asObject())["processDetails"] =
        JSONArray{JSONValue::object({{"pid", 7}})};
    readings = {{.result = footprint("sim:A", 300, 1)}, // one process without a reading
                {.result = footprint("sim:A", 0)},
                {.result = footprint("sim:B", 300)},
                {.error = ControlError::notFound("No device sim:A. device_list shows what's here.")},
                {.result = detailed}}; // two processes, one detail
    EXPECT_EQ(run(words({"--warmup", "0", "--interval", "2", "--samples", "5", "--processes"})), 1);
    const std::string incomplete = "The runtime footprint was incomplete or unavailable.";
    EXPECT_EQ(*observation(0)["failure"], JSONValue(incomplete));
    EXPECT_EQ(*observation(1)["failure"], JSONValue(incomplete));
    EXPECT_EQ(*observation(2)["failure"], JSONValue(incomplete));
    EXPECT_EQ(*observation(3)["failure"],
              JSONValue("notFound: No device sim:A. device_list shows what's here."));
    EXPECT_EQ(*observation(4)["failure"],
              JSONValue("The runtime process details were incomplete or unavailable."));
    EXPECT_EQ(paramsOf(app.requests(), "perfprobe").front(),
              R"({"action":"measure-processes","deviceId":"sim:A"})");
}

TEST_F(PerformanceCaptureTest, BuildIdentityAndHello) {
    struct Case {
        std::optional<std::string> appBuild;
        std::vector<std::string> extra;
        bool helloFails;
        int status;
        std::string error;
        std::string build;
    };
    const std::vector<Case> cases{
        {"b1", {"--build", "b2"}, false, 1, "The app reported build b1. Capture stopped.\n", ""},
        {std::nullopt,
         {},
         false,
         1,
         "Pass --build with the exact app build ID for an unstamped build.\n",
         ""},
        {"b1", {}, true, 1, "unavailable: Not ready.\n", ""},
        {std::nullopt, {"--build", "b9"}, false, 0, "", "b9"},
        {"b1", {}, false, 0, "", "b1"},
    };
    for (const Case& c : cases) {
        out.str("");
        err.str("");
        hello = c.appBuild ? JSONValue::object({{"build", *c.appBuild}}) : JSONValue(JSONObject{});
        helloFails = c.helloFails;
        std::vector<std::string> extra = c.extra;
        extra.insert(extra.end(), {"--warmup", "0", "--samples", "5"});
        EXPECT_EQ(run(words(extra)), c.status) << c.error;
        EXPECT_EQ(err.str(), c.error);
        if (c.status == 0) {
            EXPECT_EQ(*report()["run"]->operator[]("identity")->operator[]("build"), JSONValue(c.build));
        } else {
            EXPECT_EQ(out.str(), "") << "no report";
        }
    }
}

JSONValue simulatorVerification(std::int64_t bootPID, std::string profile = "applied") {
    return JSONValue::object({{"deviceId", "sim:A"},
                              {"matches", true},
                              {"profile", profile},
                              {"bootPID", bootPID},
                              {"policySHA256", "abc"},
                              {"saved", JSONObject{}}});
}

TEST_F(PerformanceCaptureTest, ALiveProfileIsObservedBeforeAndAfter) {
    profileReports = {simulatorVerification(41), simulatorVerification(41)};
    EXPECT_EQ(run(words({"--warmup", "0", "--samples", "5", "--verify-profile", "applied"})), 0);
    EXPECT_EQ(*report()["evidence"]->operator[]("profile_observations"),
              JSONValue::parse(R"({"before":{"bootPID":41,"policySHA256":"abc","profile":"applied"},
                                   "after":{"bootPID":41,"policySHA256":"abc","profile":"applied"}})"));
    EXPECT_EQ(paramsOf(app.requests(), "perfprobe").front(),
              R"({"action":"verify","deviceId":"sim:A","profile":"applied"})");

    // A reboot between the two observations fails the check after the report.
    out.str("");
    nextProfile = 0;
    profileReports = {simulatorVerification(41), simulatorVerification(97)};
    EXPECT_EQ(run(words({"--warmup", "0", "--samples", "5", "--verify-profile", "applied"})), 1);
    EXPECT_EQ(err.str(), "The profile or boot changed during capture.\n");
    EXPECT_TRUE(report()["evidence"]);
}

TEST_F(PerformanceCaptureTest, AFirstObservationThatFailsStopsBeforeSampling) {
    struct Case {
        std::string device;
        JSONValue report;
        std::string error;
    };
    JSONValue guest = JSONValue::parse(R"({"deviceId":"avd:P","matches":true,"frameworkPID":12,
        "receiptSHA256":"r","bootId":"not-a-uuid"})");
    const std::vector<Case> cases{
        {"sim:A", simulatorVerification(0), "Could not verify the requested live profile on this build."},
        {"sim:A", simulatorVerification(41, "lean"), "The simulator verified a different profile."},
        {"avd:P", guest, "The Android guest returned an invalid boot ID."},
    };
    for (const Case& c : cases) {
        out.str("");
        err.str("");
        nextProfile = 0;
        nextReading = 0;
        profileReports = {c.report};
        std::vector<std::string> all = words({"--verify-profile", "applied"});
        all[0] = c.device;
        EXPECT_EQ(run(all), 1);
        EXPECT_EQ(err.str(), c.error + "\n");
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(nextReading, 0u);
    }
}

} // namespace
} // namespace obrisk::testing
