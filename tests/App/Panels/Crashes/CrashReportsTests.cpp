#include "App/Panels/Crashes/CrashReports.h"
#include "App/Panels/Crashes/CrashReportsModel.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include "CrashDoubles.h"

#include <sys/stat.h>

namespace obrisk {
namespace {

using namespace crashtest;
using namespace std::chrono_literals;

// --- Replies, filter, cut and names -----------------------------------------------------------------

TEST(CrashReportListTest, ReadsReportsAndSkipsWhatIsMalformed) {
    struct Case {
        const char* what;
        const char* reply;
        std::optional<std::vector<std::string>> ids; // none: the reply is invalid
        std::optional<std::string> coverage;
    };
    const Case cases[] = {
        {"not an object", R"([1, 2])", std::nullopt, std::nullopt},
        {"reports is an object", R"({"reports": {"id": "a"}})", std::nullopt, std::nullopt},
        {"no reports", R"({"coverage": "all"})", std::nullopt, std::nullopt},
        {"empty with coverage", R"({"reports": [], "coverage": "Only this simulator."})",
         std::vector<std::string>{}, "Only this simulator."},
        {"coverage of another type", R"({"reports": [], "coverage": 3})", std::vector<std::string>{},
         std::nullopt},
        {"malformed elements skipped",
         R"({"reports": [7, {"id": "a", "name": "A", "app": "x"}, {"id": "b", "name": "B"},
                         {"id": "c", "name": "C", "app": 4}, {"id": "d", "name": "D", "app": ""}]})",
         std::vector<std::string>{"a", "d"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<CrashReportList> list = CrashReportList::read(JSONValue::parse(c.reply));
        ASSERT_EQ(list.has_value(), c.ids.has_value()) << c.what;
        if (!list) {
            continue;
        }
        std::vector<std::string> ids;
        for (const CrashReport& report : list->reports) {
            ids.push_back(report.id);
        }
        EXPECT_EQ(ids, *c.ids) << c.what;
        EXPECT_EQ(list->coverage, c.coverage) << c.what;
    }
}

TEST(CrashReportListTest, KeepsTheFirst512InReplyOrderAndReadsFormatsOnlyAsText) {
    std::optional<CrashReportList> list = CrashReportList::read(listReply(600));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->reports.size(), 512u);
    EXPECT_EQ(list->reports.front().id, "r0");
    EXPECT_EQ(list->reports.back().id, "r511");
    EXPECT_EQ(list->reports.front().format, "ips");

    list = CrashReportList::read(JSONValue::parse(
        R"({"reports": [{"id": "a", "name": "A", "app": "", "format": 1, "date": 5},
                        {"id": "b", "name": "B", "app": "", "date": "2026-12-29T08:49:36Z"}]})"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->reports.at(0).format, std::nullopt);
    EXPECT_EQ(list->reports.at(0).date, std::nullopt) << "a date that is no text counts as none";
    EXPECT_EQ(list->reports.at(1).date, "2026-12-29T08:49:36Z");
    EXPECT_EQ(crashes::suggestedName(list->reports.at(0)), "A.txt");
}

TEST(CrashReportRulesTest, SuggestsASafeFileName) {
    struct Case {
        std::string name;
        std::optional<std::string> format;
        std::string expected;
    };
    const Case cases[] = {
        {"My App: crash/1", "ips", "My App_ crash_1.ips"},
        {"!?*", std::nullopt, "___.txt"},
        {"   ", "crash", "Crash Report.crash"},
        {"../../etc/passwd", "ips", "______etc_passwd.ips"},
        {"Maps-2024_01", "json", "Maps-2024_01.txt"},
        {"Café e\xCC\x81 Ünïcödé 地图", "crash", "Café e\xCC\x81 Ünïcödé 地图.crash"},
        {"a\tb\nc", "ips", "a_b_c.ips"},
        {std::string(150, 'x'), "ips", std::string(100, 'x') + ".ips"},
        // Cut first, then replaced: 100 symbols become 100 underscores.
        {std::string(150, '#'), std::nullopt, std::string(100, '_') + ".txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crashes::suggestedName({"id", c.name, "", c.format}), c.expected) << c.name;
    }
}

TEST(CrashReportRulesTest, CutsThePreviewAfter64000Characters) {
    std::string exact(64000, 'a');
    EXPECT_FALSE(crashes::preview(exact).cut);
    EXPECT_EQ(crashes::preview(exact).text.size(), 64000u);
    std::string over = exact + "b";
    EXPECT_TRUE(crashes::preview(over).cut);
    EXPECT_EQ(crashes::preview(over).text, exact);
    // Characters as a person counts them: an accent that follows stays with its letter.
    std::string accented;
    for (int i = 0; i < 64000; ++i) {
        accented += "e\xCC\x81";
    }
    EXPECT_FALSE(crashes::preview(accented).cut);
    std::string joined = std::string(63999, 'a') + "e\xCC\x81" + "z";
    crashes::Preview cut = crashes::preview(joined);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text.substr(63999), "e\xCC\x81");
    std::string lines = std::string(63999, 'a') + "\r\nz";
    EXPECT_EQ(crashes::preview(lines).text.substr(63999), "\r\n");

    // What is shown is cut by the report's own length, before its JSON lines are indented: a report of
    // exactly 64,000 characters is shown whole, longer than that once indented, with no note.
    std::string header = R"({"app_name":"Maps","bundleID":"com.vendor.maps"})";
    std::string ips = header + "\n" + std::string(64000 - header.size() - 1, 'y');
    crashes::ShownPreview whole = crashes::shownPreview(ips);
    EXPECT_FALSE(whole.cut);
    EXPECT_GT(whole.text.size(), 64000u);
    EXPECT_TRUE(whole.text.ends_with(std::string(64000 - header.size() - 1, 'y')));
    crashes::ShownPreview longer = crashes::shownPreview(ips + "y");
    EXPECT_TRUE(longer.cut);
    EXPECT_EQ(longer.text, whole.text);
}

TEST(CrashReportRulesTest, WritesJSONLinesOutIndentedAndKeepsTheRest) {
    struct Case {
        std::string report;
        std::string shown;
    };
    const std::vector<Case> cases{
        {R"({"name":"Maps","v":[1,{"a":true}],"e":{}})"
         "\nplain text\n",
         "{\n  \"e\": {},\n  \"name\": \"Maps\",\n  \"v\": [\n    1,\n    {\n      \"a\": true\n    }\n  "
         "]\n}\nplain text\n"},
        {"{broken json\nThread 0 Crashed:", "{broken json\nThread 0 Crashed:"},
        {"  [] ", "[]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crashes::readable(c.report), c.shown) << c.report;
    }
}

TEST(CrashReportRulesTest, FiltersByNameOrAppIgnoringCaseAndSurroundingSpaces) {
    std::vector<CrashReport> reports{{"1", "Maps", "com.vendor.maps", "ips"},
                                     {"2", "Weather", "com.vendor.sky", "ips"},
                                     {"3", "Notes", "", "crash"}};
    auto ids = [&](std::string_view search) {
        std::vector<std::string> found;
        for (const CrashReport& report : crashes::matching(reports, search)) {
            found.push_back(report.id);
        }
        return found;
    };
    EXPECT_EQ(ids("   "), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ids("  MAPS "), (std::vector<std::string>{"1"}));
    EXPECT_EQ(ids("SKY"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(ids("vendor"), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(ids("calendar").empty());
}

// --- The tab's model --------------------------------------------------------------------------------

class CrashReportsModelTest : public ::testing::Test {
protected:
    LoopMainExecutor main;
    std::shared_ptr<ShownDevice> shown = std::make_shared<ShownDevice>();
    std::shared_ptr<SaveDialog> dialog = std::make_shared<SaveDialog>();
    std::shared_ptr<CrashReportsModel> crashes = std::make_shared<CrashReportsModel>(main, shown, dialog);
    PrivateFolder folder{"crash-save"};

    ~CrashReportsModelTest() override {
        crashes->setOnScreen(false);
        settle();
    }
    void settle() {
        while (main.poll() > 0) { }
    }
    CrashDevice& device() { return shown->device(); }
    void showTab() {
        crashes->setOnScreen(true);
        settle();
    }
    // The list of `count` reports on screen, and the first one open with `text`.
    void openFirst(int count, const std::string& text) {
        device().answer(listReply(count));
        device().answer(reportReply(text));
        showTab();
        crashes->select(crashes->visibleReports().at(0));
        settle();
        ASSERT_EQ(crashes->preview(), text);
    }
    void saveAndSettle() {
        crashes->save();
        // The write runs on the blocking pool.
        EXPECT_TRUE(main.runUntil([&] { return !crashes->isSaving(); }, 10s));
        settle();
    }
};

TEST_F(CrashReportsModelTest, ListsTheDevicesReportsWithCoverageAndFiltersThemWithoutAsking) {
    device().answer(listReply(600, "Only this simulator's reports."));
    showTab();
    EXPECT_EQ(device().names(), (std::vector<std::string>{"device_crashes"}));
    EXPECT_TRUE(device().calls.at(0)->arguments.empty());
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::rows);
    EXPECT_EQ(crashes->visibleReports().size(), 512u);
    EXPECT_EQ(crashes->coverageLine(), "Only this simulator's reports.");

    crashes->setSearch("  APP1 ");
    settle();
    EXPECT_EQ(crashes->visibleReports().size(), 171u); // 1, 4, ..., 511
    crashes->setSearch("nothing like it");
    settle();
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::empty);
    EXPECT_EQ(device().calls.size(), 1u);
}

// The list is read when the tab comes on screen and on Refresh (and for another device or
// surface, or a change of engagement), never by a timer of its own: a device whose list read fails
// keeps its message in view instead of being asked again and again behind it.
TEST_F(CrashReportsModelTest, TheListIsReadOnScreenAndOnRefreshAndNotByATimer) {
    device().answer(listReply(2));
    crashes->setOnScreen(true);
    settle();
    ASSERT_EQ(crashes->visibleReports().size(), 2u);
    EXPECT_EQ(crashes->listReads(), 1u);
    for (int i = 0; i < 20; ++i) {
        settle();
    }
    EXPECT_EQ(crashes->listReads(), 1u) << "nothing asks again by itself";

    device().answer(listReply(3));
    crashes->refresh();
    settle();
    EXPECT_EQ(crashes->listReads(), 2u);
    EXPECT_EQ(crashes->visibleReports().size(), 3u);

    device().fail(ControlError::unavailable("The link dropped."));
    crashes->refresh();
    settle();
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::message);
    const std::size_t asked = device().calls.size();
    for (int i = 0; i < 20; ++i) {
        settle();
    }
    EXPECT_EQ(device().calls.size(), asked) << "the failure stays in view";
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::message);
}

TEST_F(CrashReportsModelTest, SaysWhyThereIsNoList) {
    struct Case {
        const char* what;
        std::function<void(ShownDevice&)> arrange;
        std::optional<std::string> message;
        std::size_t calls;
    };
    const Case cases[] = {
        {"a device without crash utilities", [](ShownDevice& s) { s.device().supported = {"device_crash"}; },
         std::string(crashes::notSupported), 0},
        {"no controller", [](ShownDevice& s) { s.controller = nullptr; }, std::string(crashes::notSupported),
         0},
        {"a refusal",
         [](ShownDevice& s) { s.device().fail(ControlError::unavailable("The folder is gone.")); },
         "The folder is gone.", 1},
        {"an invalid list",
         [](ShownDevice& s) {
             s.device().answer(JSONValue::object({{"reports", "none"}}));
         },
         std::string(crashes::invalidList), 1},
        {"an empty list", [](ShownDevice& s) { s.device().answer(listReply(0)); }, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<ShownDevice>();
        c.arrange(*source);
        auto model = std::make_shared<CrashReportsModel>(main, source, dialog);
        model->setOnScreen(true);
        settle();
        EXPECT_EQ(model->messageLine(), c.message) << c.what;
        EXPECT_EQ(model->listArea(),
                  c.message ? CrashReportsModel::ListArea::message : CrashReportsModel::ListArea::empty)
            << c.what;
        if (source->controller) {
            EXPECT_EQ(source->device().calls.size(), c.calls) << c.what;
        }
        model->setOnScreen(false);
        settle();
    }
}

TEST_F(CrashReportsModelTest, ALateListOfAnotherDeviceChangesNothing) {
    std::shared_ptr<Call> first = device().answer(listReply(3), true);
    showTab();
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::loading);

    auto second = std::make_shared<CrashDevice>();
    second->answer(listReply(1));
    shown->show("SIM-2#1", second);
    settle();
    EXPECT_EQ(crashes->visibleReports().size(), 1u);
    first->gate.settle();
    settle();
    EXPECT_EQ(crashes->visibleReports().size(), 1u);
    EXPECT_EQ(crashes->visibleReports().at(0).id, "r0");

    // No device: nothing shown, nothing asked.
    shown->show(std::nullopt, nullptr);
    settle();
    EXPECT_TRUE(crashes->visibleReports().empty());
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::empty);
}

TEST_F(CrashReportsModelTest, ReadsNothingWhileThePaneIsNotEngaged) {
    crashes->setEngaged(false);
    showTab();
    EXPECT_TRUE(device().calls.empty());
    EXPECT_EQ(crashes->listArea(), CrashReportsModel::ListArea::empty);

    device().answer(listReply(2));
    crashes->setEngaged(true);
    settle();
    EXPECT_EQ(crashes->visibleReports().size(), 2u);
    crashes->setEngaged(false);
    settle();
    EXPECT_TRUE(crashes->visibleReports().empty());
    EXPECT_EQ(device().names(), (std::vector<std::string>{"device_crashes"}));
}

TEST_F(CrashReportsModelTest, OpensAReportAndReadsItAgainWhenChosenAgain) {
    device().answer(listReply(3));
    std::shared_ptr<Call> read = device().answer(reportReply("first text"), true);
    showTab();
    CrashReport report = crashes->visibleReports().at(1);
    crashes->select(report);
    settle();
    EXPECT_EQ(crashes->previewArea(), CrashReportsModel::PreviewArea::fetching);
    EXPECT_FALSE(crashes->canSave());
    EXPECT_EQ(device().calls.back()->arguments.at("id"), JSONValue("r1"));
    read->gate.settle();
    settle();
    EXPECT_EQ(crashes->previewArea(), CrashReportsModel::PreviewArea::text);
    EXPECT_EQ(crashes->preview(), "first text");

    // The same row again: asked again, not left waiting.
    device().answer(reportReply("second text"));
    crashes->select(report);
    settle();
    EXPECT_EQ(crashes->preview(), "second text");
    EXPECT_EQ(crashes->reportReads(), 2u);

    device().fail(ControlError::notFound("The crash report is no longer available."));
    crashes->select(crashes->visibleReports().at(2));
    settle();
    EXPECT_EQ(crashes->previewArea(), CrashReportsModel::PreviewArea::failed);
    EXPECT_EQ(crashes->previewMessage(), "The crash report is no longer available.");
    EXPECT_FALSE(crashes->canSave());

    device().answer(JSONValue::object({{"id", "r0"}}));
    crashes->select(crashes->visibleReports().at(0));
    settle();
    EXPECT_EQ(crashes->previewMessage(), std::string(crashes::invalidReport));

    // Refresh closes the preview and lists again.
    device().answer(listReply(3));
    crashes->refresh();
    settle();
    EXPECT_EQ(crashes->previewArea(), CrashReportsModel::PreviewArea::hidden);
    EXPECT_EQ(crashes->listReads(), 2u);
}

TEST_F(CrashReportsModelTest, ALateReportForAnotherSelectionChangesNothing) {
    device().answer(listReply(3));
    std::shared_ptr<Call> slow = device().answer(reportReply("old"), true);
    device().answer(reportReply("new"));
    showTab();
    crashes->select(crashes->visibleReports().at(0));
    settle();
    crashes->select(crashes->visibleReports().at(1));
    settle();
    slow->gate.settle();
    settle();
    EXPECT_EQ(crashes->preview(), "new");
    EXPECT_EQ(crashes->selected()->id, "r1");
}

TEST_F(CrashReportsModelTest, SavesTheWholeReportUnderTheSuggestedName) {
    std::string text(64001, 'x');
    ASSERT_NO_FATAL_FAILURE(openFirst(2, text));
    dialog->choice = folder.path() / "saved.ips";
    saveAndSettle();
    EXPECT_EQ(dialog->offered, (std::vector<std::string>{"Report 0.ips"}));
    EXPECT_EQ(readWholeFile(folder.path() / "saved.ips"), text);
    EXPECT_EQ(crashes->previewMessage(), std::nullopt);
    // Only the saved file: no temporary left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(CrashReportsModelTest, ACancelledOrOutdatedSaveWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(openFirst(2, "text"));
    dialog->choice.reset();
    saveAndSettle();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // Another report chosen while the dialog is open.
    dialog->choice = folder.path() / "saved.ips";
    dialog->held = true;
    device().answer(reportReply("other"));
    crashes->save();
    settle();
    crashes->select(crashes->visibleReports().at(1));
    settle();
    dialog->gate.settle();
    settle();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_EQ(crashes->previewMessage(), std::nullopt);
}

TEST_F(CrashReportsModelTest, AFailedWriteShowsWhyInThePreview) {
    ASSERT_NO_FATAL_FAILURE(openFirst(1, "text"));
    dialog->choice = folder.path() / "missing" / "saved.ips";
    saveAndSettle();
    EXPECT_EQ(crashes->previewArea(), CrashReportsModel::PreviewArea::failed);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

} // namespace
} // namespace obrisk
