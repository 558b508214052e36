#include "App/Model/ModelHarness.h"

#include "App/Feedback/FeedbackSources.h"
#include "App/Model/Coordinator/ModelFeedbackHost.h"
#include "App/Model/RecentAgentCalls.h"
#include "App/Panes/PaneStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace obrisk {
namespace {

using namespace modeltest;
namespace fs = std::filesystem;

struct CallHistory : RecentAgentCalls {
    std::vector<Call> history;
    std::vector<Call> calls() const override { return history; }
};

TEST(ProblemReports, ACrashReportNewerThanThePreviousLaunchRaisesTheNoticeOnce) {
    ModelHarness harness;
    PrivateFolder reports("crash-reports");
    auto now = harness.clock.wallNow();
    std::string process = CrashReports::processName();
    auto writeReport = [&](const std::string& name, std::chrono::system_clock::duration age) {
        writeFile(reports.path() / name, "report");
        auto seconds = std::chrono::system_clock::to_time_t(now - age);
        utimbuf times{seconds, seconds};
        ASSERT_EQ(::utime((reports.path() / name).c_str(), &times), 0);
    };
    writeReport("other-2025.ips", std::chrono::minutes(1));
    writeReport(process + "-old.ips", std::chrono::hours(3));

    DevicesModel& model = harness.make();
    auto launch = [&] {
        harness.run(model.feedback().checkForCrashSinceLastLaunch(harness.settings, reports.path()));
    };
    launch();
    EXPECT_FALSE(model.feedback().crashNoticePending.get()) << "a first launch never raises it";
    CrashReports::rememberLaunch(harness.settings, now - std::chrono::hours(2));
    launch();
    EXPECT_FALSE(model.feedback().crashNoticePending.get()) << "the report is older than the previous launch";
    CrashReports::rememberLaunch(harness.settings, now - std::chrono::hours(2));
    writeReport(process + "-new.ips", std::chrono::hours(1));
    launch();
    EXPECT_TRUE(model.feedback().crashNoticePending.get());

    harness.liveStatus->showsLive.set(true);
    model.feedback().openFeedback();
    EXPECT_FALSE(model.feedback().crashNoticePending.get());
    EXPECT_FALSE(harness.liveStatus->showsLive.get());
    EXPECT_TRUE(harness.liveStatus->showsReport.get());
    launch();
    EXPECT_FALSE(model.feedback().crashNoticePending.get())
        << "every launch moves the marker past the report";
}

// A run that ended without closing and left no report (killed outright, or the computer went down
// with it) raises no notice, whatever it left in the reports' folder; a report then does.
TEST(ProblemReports, OnlyAReportRaisesTheNotice) {
    ModelHarness harness;
    PrivateFolder reports("crash-reports");
    std::string process = CrashReports::processName();
    pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(ended, &status, 0);
    // What an earlier build's run left behind when it ended that way.
    writeFile(reports.path() / (process + "-" + std::to_string(ended) + ".running"), "boot 1\nstart 1\n");
    DevicesModel& model = harness.make();
    auto launch = [&] {
        harness.run(model.feedback().checkForCrashSinceLastLaunch(harness.settings, reports.path()));
        bool raised = model.feedback().crashNoticePending.get();
        model.feedback().dismissCrashNotice();
        return raised;
    };
    EXPECT_FALSE(launch()) << "a first launch";
    EXPECT_FALSE(launch()) << "an end without a report";
    harness.clock.advance(std::chrono::minutes(1));
    fs::path report = reports.path() / (process + "-" + std::to_string(ended) + ".crash");
    writeFile(report, "report");
    auto written = std::chrono::system_clock::to_time_t(harness.clock.wallNow() - std::chrono::seconds(30));
    utimbuf times{written, written};
    ASSERT_EQ(::utime(report.c_str(), &times), 0);
    EXPECT_TRUE(launch()) << "a report written since the previous launch";
}

TEST(ProblemReports, TheSummaryListsDevicesWithoutPersonalNamesAndTheLastFiftyAgentCalls) {
    ModelHarness harness;
    auto agents = std::make_shared<CallHistory>();
    auto started = std::chrono::system_clock::now();
    for (int i = 0; i < 80; ++i) {
        agents->history.push_back({"tool" + std::to_string(i), started, 0.0125, false, std::nullopt});
    }
    agents->history[78] = {"device_tap", started, 0.5, true, std::nullopt};
    agents->history[79] = {"device_open", started, std::nullopt, false, std::nullopt};
    auto services = harness.services();
    services.agentCalls = agents;
    harness.model = std::make_unique<DevicesModel>(harness.main, harness.settings, services, harness.clock);
    DevicesModel& model = *harness.model;

    DeviceTarget simulator = simulatorRow("A", "Work Phone");
    simulator.simulatorDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
    DeviceTarget phone = phoneRow("R5");
    DeviceTarget iPhone = iPhoneRow("00008110-000A");
    model.inventory().setTargets({simulator, phone, iPhone});
    EXPECT_FALSE(model.feedback().hasLivePhysicalDevice());
    harness.live(phone);

    auto summary = model.feedback().feedbackSummary(started);
    ASSERT_EQ(summary.devices.size(), 3u);
    EXPECT_EQ(summary.devices[0],
              (FeedbackSummary::Device{"simulator", "iPhone-16 \u00B7 iOS 18.2", "Work Phone", false}));
    EXPECT_EQ(summary.devices[1], (FeedbackSummary::Device{"androidPhone", "Pixel R5", std::nullopt, true}));
    EXPECT_EQ(summary.devices[2], (FeedbackSummary::Device{"iPhone", "iPhone 15", std::nullopt, false}));
    EXPECT_EQ(summary.liveCount, 1);
    EXPECT_TRUE(model.feedback().hasLivePhysicalDevice());
    EXPECT_EQ(summary.windowMode, "compact");
    EXPECT_EQ(summary.developerMode, harness.panes->showsDeveloperTools.get());
    ASSERT_EQ(summary.agentCalls.size(), 50u);
    EXPECT_EQ(summary.agentCalls.front().tool, "tool30");
    EXPECT_EQ(summary.agentCalls.front().durationMs, 13);
    EXPECT_EQ(summary.agentCalls[48].outcome, "Error");
    EXPECT_EQ(summary.agentCalls[49].outcome, "Running");
    EXPECT_EQ(summary.agentCalls[49].durationMs, std::nullopt);

    model.inventory().setTargets({simulator});
    ModelFeedbackHost host(model);
    auto cleaned = host.feedbackRedaction().apply("Ana's iPhone 00008110-000A crashed");
    EXPECT_EQ(cleaned.find("00008110-000A"), std::string::npos) << "noted while it was listed: " << cleaned;
    EXPECT_EQ(cleaned.find("Ana's iPhone"), std::string::npos) << cleaned;
}

TEST(ProblemReports, ModelTextsByKind) {
    DeviceTarget simulator = simulatorRow("A", "My Sim");
    DeviceTarget typed = simulator;
    typed.simulatorDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPad-Air";
    DeviceTarget iPhone = iPhoneRow("U1");
    DeviceTarget linkOnly = iPhone;
    linkOnly.detail = "USB";
    linkOnly.linkName = "USB";
    DeviceTarget iPad = linkOnly;
    iPad.isIPad = true;
    DeviceTarget empty = iPhone;
    empty.detail = "";
    const std::pair<DeviceTarget, std::string> cases[] = {
        {simulator, "My Sim \u00B7 iOS 18.2"},
        {typed, "iPad-Air \u00B7 iOS 18.2"},
        {emulatorRow("Pixel_9", "emulator-5554"), "Pixel_9"},
        {iPhone, "iPhone 15"},
        {linkOnly, "iPhone"},
        {iPad, "iPad"},
        {empty, "iPhone"},
    };
    for (auto& [row, text] : cases) {
        EXPECT_EQ(FeedbackModel::deviceModel(row), text) << row.detail;
    }
    EXPECT_EQ(FeedbackModel::personalNames({simulator, iPhone, iPhone}),
              (std::vector<std::string>{"Ana's iPhone", "U1", "Ana's iPhone", "U1"}));
}

} // namespace
} // namespace obrisk

namespace obrisk::modeltest {

TEST(ProblemReports, TheReportSheetHearsWhenAPhoneGoesLiveAndCopiesTheShownDevicesDiagnostics) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    ModelFeedbackHost host(model);
    std::vector<bool> heard;
    auto watch = host.watchLivePhone([&](bool live) { heard.push_back(live); });

    DeviceTarget simulator = simulatorRow("A", "Work Phone");
    DeviceTarget phone = phoneRow("R5");
    model.inventory().setTargets({simulator, phone});
    harness.live(simulator);
    ASSERT_FALSE(heard.empty());
    EXPECT_FALSE(heard.back()); // a simulator is not a phone
    harness.live(phone);
    EXPECT_TRUE(heard.back());
    watch.reset();
    std::size_t before = heard.size();
    model.inventory().setTargets({simulator});
    EXPECT_EQ(heard.size(), before);

    model.shown().setSelectedID(simulator.id);
    model.liveStatus().note("The stream stalled", ErrorEntry::Source::stream);
    std::string text = host.diagnostics();
    EXPECT_NE(text.find("simulator"), std::string::npos) << text;
    EXPECT_NE(text.find("The stream stalled"), std::string::npos) << text;
}

} // namespace obrisk::modeltest
