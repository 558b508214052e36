#include "App/Feedback/CrashNotice.h"
#include "App/Feedback/ReportSheetModel.h"

#include "FakeFeedbackHost.h"
#include "RunCommand.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::runCommand;

const FeedbackTime sheetNow = FeedbackTime(std::chrono::seconds(1'741'352'709));

using FakeHost = testsupport::FakeFeedbackHost;

struct FakePlatform final : ReportSheetPlatform {
    std::vector<std::function<void(std::optional<std::string>)>> captures;
    std::optional<fs::path> destination;
    std::vector<std::string> proposed;
    std::function<void(std::optional<fs::path>)> pendingChoice;
    bool holdChoice = false;
    std::vector<fs::path> revealed;
    std::vector<std::string> copied;
    int dismissed = 0;

    void captureWindow(std::function<void(std::optional<std::string>)> done) override {
        captures.push_back(std::move(done));
    }
    void chooseDestination(const std::string& name,
                           std::function<void(std::optional<fs::path>)> done) override {
        proposed.push_back(name);
        if (holdChoice) {
            pendingChoice = std::move(done);
        } else {
            done(destination);
        }
    }
    // Answers the held save panel, letting go of its callback as a real panel does.
    void choose(const fs::path& file) { std::exchange(pendingChoice, nullptr)(file); }
    void reveal(const fs::path& file) override { revealed.push_back(file); }
    void copyText(const std::string& text) override { copied.push_back(text); }
    void dismiss() override { ++dismissed; }
};

struct ReportSheetFixture : ::testing::Test {
    LoopMainExecutor main;
    PrivateFolder folder{"sheet"};
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::size_t problems = 0;
    std::shared_ptr<ReportSheetModel> sheet;

    void SetUp() override {
        host->home = folder.path().string();
        fs::create_directory(folder.path() / "crashes");
        sheet = makeSheet();
    }

    std::shared_ptr<ReportSheetModel> makeSheet() {
        ReportSources sources;
        sources.crashFolder = folder.path() / "crashes";
        sources.processName = "ObriskDevices";
        sources.now = [] { return sheetNow; };
        sources.recentLogs = [](FeedbackTime) { return std::string("log line for Ann Lee"); };
        sources.problemCount = [this] { return problems; };
        return std::make_shared<ReportSheetModel>(main, host, platform, sources);
    }

    void putCrash(const std::string& name, FeedbackTime modified) {
        fs::path file = folder.path() / "crashes" / name;
        std::ofstream(file) << "crash of Ann Lee";
        timespec times[2]{};
        times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(modified);
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

    void finishCapture(std::size_t index, std::optional<std::string> png) {
        auto done = std::exchange(platform->captures.at(index), nullptr);
        done(std::move(png));
        main.poll();
    }

    std::string listing(const fs::path& archive) { return runCommand("unzip -l '" + archive.string() + "'"); }
};

TEST_F(ReportSheetFixture, ContentsListCountsProblemsAndCrashReports) {
    for (int index = 0; index < 7; ++index) {
        putCrash("ObriskDevices-" + std::to_string(index) + ".crash",
                 sheetNow - std::chrono::hours(index + 1));
    }
    EXPECT_EQ(sheet->contentsLines()[5], "No crash reports from the last 7 days");
    sheet->start();
    ASSERT_TRUE(main.runUntil([&] { return sheet->crashCount.get() != 0; }));
    EXPECT_EQ(sheet->crashCount.get(), 5);

    struct Case {
        std::size_t problems;
        int crashes;
        std::string problemLine;
        std::string crashLine;
    };
    for (const auto& [count, crashes, problemLine, crashLine] :
         {Case{0, 0, "0 recent problems", "No crash reports from the last 7 days"},
          Case{1, 1, "1 recent problem", "1 crash report from the last 7 days"},
          Case{2, 5, "2 recent problems", "5 crash reports from the last 7 days"}}) {
        auto lines = ReportSheetModel::contentsLines(count, crashes);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2], problemLine);
        EXPECT_EQ(lines[5], crashLine);
    }
}

TEST_F(ReportSheetFixture, OnlyTheLatestCaptureRunKeepsItsPicture) {
    sheet->setIncludesScreenshot(true);
    EXPECT_TRUE(sheet->capturing.get());
    EXPECT_FALSE(sheet->saveEnabled());
    sheet->setIncludesScreenshot(false);
    EXPECT_FALSE(sheet->showsPreviewRow()); // hidden at once...
    EXPECT_TRUE(sheet->capturing.get()); // ...but busy until the abandoned capture ends
    sheet->setIncludesScreenshot(true);
    ASSERT_EQ(platform->captures.size(), 2u);

    finishCapture(0, std::string("first"));
    EXPECT_EQ(sheet->screenshot.get(), std::nullopt);
    EXPECT_TRUE(sheet->capturing.get()); // the latest run still captures
    finishCapture(1, std::string("latest"));
    EXPECT_EQ(sheet->screenshot.get(), std::string("latest"));
    EXPECT_FALSE(sheet->capturing.get());
    EXPECT_TRUE(sheet->saveEnabled());

    sheet->setIncludesScreenshot(false);
    EXPECT_EQ(sheet->screenshot.get(), std::nullopt);
}

TEST_F(ReportSheetFixture, FailedCaptureUnticksTheBoxWithAMessage) {
    sheet->setIncludesScreenshot(true);
    finishCapture(0, std::nullopt);
    EXPECT_FALSE(sheet->includesScreenshot.get());
    EXPECT_EQ(sheet->message.get(), std::string(ReportSheetModel::captureFailed));
    EXPECT_FALSE(sheet->capturing.get());
}

TEST_F(ReportSheetFixture, LivePhoneUnticksTheBoxAndGoingOfflineDoesNotTickIt) {
    sheet->setIncludesScreenshot(true);
    finishCapture(0, std::string("png"));
    sheet->setLivePhone(true);
    EXPECT_FALSE(sheet->includesScreenshot.get());
    EXPECT_EQ(sheet->screenshot.get(), std::nullopt);
    EXPECT_FALSE(sheet->checkboxEnabled());
    sheet->setIncludesScreenshot(true); // the view's box is disabled; nothing is captured either way
    EXPECT_EQ(platform->captures.size(), 1u);
    sheet->setLivePhone(false);
    EXPECT_TRUE(sheet->checkboxEnabled());
    EXPECT_EQ(platform->captures.size(), 1u);
}

TEST_F(ReportSheetFixture, SaveWritesTheArchiveRevealsItAndSaysNothingWasSent) {
    putCrash("ObriskDevices-1.crash", sheetNow - 1h);
    sheet->note.set("  spaces count as text  ");
    sheet->setIncludesScreenshot(true);
    finishCapture(0, std::string("png bytes"));
    platform->destination = folder.path() / "chosen.zip";
    sheet->save();
    EXPECT_TRUE(sheet->saving.get());
    EXPECT_FALSE(sheet->cancelEnabled());
    ASSERT_TRUE(main.runUntil([&] { return !sheet->saving.get(); }));

    EXPECT_EQ(platform->proposed, std::vector<std::string>{FeedbackReport::title(sheetNow) + ".zip"});
    EXPECT_EQ(sheet->message.get(), std::string("Saved chosen.zip. Nothing was sent."));
    EXPECT_EQ(platform->revealed, std::vector<fs::path>{folder.path() / "chosen.zip"});
    auto members = listing(folder.path() / "chosen.zip");
    for (const auto* member :
         {"/screenshot.png", "/crashes/ObriskDevices-1.crash", "/logs.txt", "/note.txt"}) {
        EXPECT_NE(members.find(FeedbackReport::title(sheetNow) + member), std::string::npos) << member;
    }
    auto note = runCommand("unzip -p '" + (folder.path() / "chosen.zip").string() + "' '*/note.txt'");
    EXPECT_EQ(note, "spaces count as text");
    auto logs = runCommand("unzip -p '" + (folder.path() / "chosen.zip").string() + "' '*/logs.txt'");
    EXPECT_EQ(logs, "log line for [name]");
}

TEST_F(ReportSheetFixture, CancelledPanelKeepsTheMessageAndFailuresAreRedacted) {
    platform->destination = folder.path() / "missing folder" / "report.zip";
    sheet->save();
    ASSERT_TRUE(main.runUntil([&] { return !sheet->saving.get(); }));
    auto failure = sheet->message.get().value_or("");
    EXPECT_EQ(failure.rfind("Couldn't save the report. ", 0), 0u) << failure;
    EXPECT_NE(failure.find("~/missing folder"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(folder.path().string()), std::string::npos) << failure;
    EXPECT_TRUE(platform->revealed.empty());

    platform->destination.reset();
    sheet->save();
    ASSERT_TRUE(main.runUntil([&] { return !sheet->saving.get(); }));
    EXPECT_EQ(sheet->message.get(), failure);
}

TEST_F(ReportSheetFixture, PhoneGoingLiveDuringThePanelKeepsThePictureOut) {
    sheet->setIncludesScreenshot(true);
    finishCapture(0, std::string("png"));
    platform->holdChoice = true;
    sheet->save();
    host->phoneLive = true;
    platform->choose(folder.path() / "phone.zip");
    ASSERT_TRUE(main.runUntil([&] { return !sheet->saving.get(); }));
    EXPECT_EQ(listing(folder.path() / "phone.zip").find("screenshot.png"), std::string::npos);
}

TEST_F(ReportSheetFixture, SaveGoesOnAfterTheSheetClosesAndCaptureBlocksIt) {
    sheet->setIncludesScreenshot(true);
    sheet->save(); // a capture runs: the Return key starts nothing
    EXPECT_TRUE(platform->proposed.empty());
    finishCapture(0, std::string("png"));

    // Closing the dialog while the save panel is open: the chosen place still gets its report.
    platform->holdChoice = true;
    sheet->save();
    sheet->cancel();
    EXPECT_EQ(platform->dismissed, 1);
    sheet.reset();
    platform->choose(folder.path() / "closed.zip");
    ASSERT_TRUE(main.runUntil([&] { return platform->revealed.size() == 1; }));
    EXPECT_TRUE(fs::exists(folder.path() / "closed.zip"));

    // Closing it while the report is gathered and written.
    sheet = makeSheet();
    platform->holdChoice = false;
    platform->destination = folder.path() / "late.zip";
    sheet->save();
    main.poll();
    sheet.reset();
    ASSERT_TRUE(main.runUntil([&] { return platform->revealed.size() == 2; }));
    EXPECT_TRUE(fs::exists(folder.path() / "late.zip"));
}

TEST(CrashNotice, RaisedOnceForAReportWrittenAfterThePreviousLaunch) {
    using Found = CrashReports::Found;
    EXPECT_FALSE(CrashNotice::crashedSince(std::nullopt, {Found{"a", sheetNow}}));
    EXPECT_FALSE(CrashNotice::crashedSince(sheetNow, {}));
    EXPECT_FALSE(CrashNotice::crashedSince(sheetNow, {Found{"a", sheetNow}}));
    EXPECT_TRUE(CrashNotice::crashedSince(sheetNow, {Found{"a", sheetNow + 1s}, Found{"b", sheetNow - 1h}}));

    LoopMainExecutor main;
    MemorySettings settings;
    PrivateFolder folder("notice");
    std::ofstream(folder.path() / "ObriskDevices-1.hang") << "hang";
    auto launch = [&](FeedbackTime at) {
        std::optional<bool> crashed;
        CrashNotice::checkSinceLastLaunch(
            main, settings, folder.path(), "ObriskDevices", [at] { return at; },
            [&](bool value) { crashed = value; });
        EXPECT_TRUE(main.runUntil([&] { return crashed.has_value(); }));
        return crashed.value_or(false);
    };
    auto written = std::chrono::system_clock::now();
    EXPECT_FALSE(launch(written - 1h)); // a first launch never raises it
    EXPECT_TRUE(launch(written + 1min)); // the hang report came after the previous launch
    EXPECT_FALSE(launch(written + 2min)); // and raises the notice only once
}

} // namespace
} // namespace obrisk
