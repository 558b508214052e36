// The command line, request input and reply forms of perfprobe, run from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunTool.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_command_tests {

using obrisk::testing::runTool;
using obrisk::testing::ToolResult;

const std::string kPerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";

const std::string kUsage =
    "Usage: perfprobe catalog | preset lean [required-feature ...] | features | android-guest-catalog | "
    "{plan,preview,preview-live,ios-live-plan,verify,verify-report,doctor,doctor-report,ios-clone-audit,"
    "ios-clone-open-files,ios-clone-repair-preview,ios-clone-repair,ios-clone-repair-restore,"
    "ios-clone-repair-finalize,ios-storage,ios-storage-cleanup-preview,ios-storage-recovery-list,"
    "ios-storage-stage,ios-storage-restore,ios-storage-archive,ios-storage-archive-verify,"
    "ios-storage-archive-import,ios-storage-reclaim-preview,ios-storage-reclaim,android-doctor,"
    "android-guest-health,android-host-plan,android-guest-plan,android-guest-preview,android-guest-reconcile,"
    "android-guest-cache,android-guest-memory,android-guest-cpu,android-snapshot-plan,compare-memory} [JSON] "
    "| "
    "profile-{export,import}[-selection] [JSON]\n";

ToolResult perfprobe(const std::vector<std::string>& args, const std::string& input = {}) {
    return runTool(kPerfprobe, args, input);
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out; // exact standard output
    std::string err; // exact standard error
    int status;
};

void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = perfprobe(c.args, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(PerfprobeCommandLine, DispatchAndUsage) {
    const std::string lean =
        R"({"categories":["apps","connectivity","family","health","icloud","mdm","messaging","other","photos","pim",)"
        R"("search","siri","store","telemetry","web","widgets"]})";
    expectCases({
        {"no arguments", {}, "", "", kUsage, 1},
        {"unknown word", {"Catalog"}, "", "", kUsage, 1},
        {"word with an extra character", {"plan "}, "{}", "", kUsage, 1},
        {"catalog with an extra word", {"catalog", "x"}, "", "", kUsage, 1},
        {"features with an extra word", {"features", "x"}, "", "", kUsage, 1},
        {"guest catalog with an extra word", {"android-guest-catalog", "x"}, "", "", kUsage, 1},
        {"preset alone", {"preset"}, "", "", kUsage, 1},
        {"preset Lean", {"preset", "Lean"}, "", "", kUsage, 1},
        {"preset lean", {"preset", "lean"}, "", lean, "", 0},
        {"preset lean with a duplicated feature",
         {"preset", "lean", "spotlight", "files-recents", "spotlight"},
         "",
         lean.substr(0, lean.size() - 1) +
             R"(,"service_overrides":{"kept":["com.apple.searchd","com.apple.searchtoold"]}})",
         "",
         0},
        {"preset lean keeps an opt-in label",
         {"preset", "lean", "share-sheet"},
         "",
         lean.substr(0, lean.size() - 1) + R"(,"service_overrides":{"kept":["com.apple.sharingd"]}})",
         "",
         0},
        {"preset lean with an unknown feature",
         {"preset", "lean", "foo"},
         "",
         "",
         "Unknown simulator feature: foo\n",
         1},
        {"guest catalogue",
         {"android-guest-catalog"},
         "",
         R"({"global":["window_animation_scale","transition_animation_scale","animator_duration_scale"],)"
         R"("config":["max_cached_processes"],"packages":["com.android.traceur","com.android.printspooler",)"
         R"("com.android.providers.partnerbookmarks"],"search_and_assistant_packages":[)"
         R"("com.google.android.googlequicksearchbox","com.google.android.as","com.google.android.as.oss"]})",
         "",
         0},
    });
}

TEST(PerfprobeCommandLine, RequestInput) {
    const std::string empty = R"({"categories":[],"observed":{}})";
    const std::string emptyPlan = R"({"changes":{},"receipt":null})";
    expectCases({
        {"request as the argument", {"plan", empty}, "", emptyPlan, "", 0},
        {"request on standard input", {"plan"}, empty, emptyPlan, "", 0},
        {"argument wins over standard input", {"plan", empty}, "garbage", emptyPlan, "", 0},
        {"empty argument", {"plan", ""}, empty, "", "EOF while parsing a value at line 1 column 0\n", 1},
        {"a second argument", {"plan", empty, "x"}, "", "", "Expected one JSON request\n", 1},
        {"a second argument after invalid JSON",
         {"plan", "{", "x"},
         "",
         "",
         "Expected one JSON request\n",
         1},
        {"trailing white space", {"plan", empty + "\n  \t"}, "", emptyPlan, "", 0},
        {"a second value", {"plan", empty + " {}"}, "", "", "trailing characters at line 1 column 33\n", 1},
        {"invalid UTF-8 on standard input",
         {"plan"},
         "\"\xff\"",
         "",
         "stream did not contain valid UTF-8\n",
         1},
    });
}

TEST(PerfprobeCommandLine, RequestSizeLimits) {
    const std::string request = R"({"categories":[],"observed":{}})";
    std::string exact = request + std::string(131072 - request.size(), ' ');
    auto r = perfprobe({"plan"}, exact);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"changes":{},"receipt":null})");

    r = perfprobe({"plan"}, exact + " ");
    EXPECT_EQ(r.err, "The JSON request is too large\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    // Far more than the limit: refused without buffering it all.
    r = perfprobe({"plan"}, std::string(3 * 131072, ' '));
    EXPECT_EQ(r.err, "The JSON request is too large\n");

    // The measurement command takes larger requests; past the common limit it still parses them.
    std::string big = R"({"stock":[],"tuned":[]})" + std::string(200000, ' ');
    r = perfprobe({"compare-memory"}, big);
    EXPECT_EQ(r.err, "Compare at least two stock and two tuned runs\n");
}

TEST(PerfprobeCommandLine, ReaderMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"categories":[],"observed":{},"extra":1})",
         "unknown field `extra`, expected one of `categories`, `observed`, `receipt`, `service_overrides`, "
         "`required`, `reconcile` at line 1 column 38"},
        {R"({"categories":[],"observed":{},"observed":{}})",
         "duplicate field `observed` at line 1 column 41"},
        {R"({"categories":[]})", "missing field `observed` at line 1 column 17"},
        {R"([[],{}])", "invalid length 2, expected struct Request with 6 elements at line 1 column 7"},
        {R"([[],{},null,{},[],false,1])", "trailing characters at line 1 column 25"},
        {R"("x")", "invalid type: string \"x\", expected struct Request at line 1 column 3"},
        {R"({"categories":[1],"observed":{}})",
         "invalid type: integer `1`, expected a string at line 1 column 16"},
        {R"({"categories":{},"observed":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"categories":[],"observed":{"a":"on"}})",
         "unknown variant `on`, expected one of `absent`, `enabled`, `disabled` at line 1 column 37"},
        {R"({"categories":[],"observed":{"a":1}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 34"},
        {R"({"categories":[],"observed":{"a":["on"]}})",
         "invalid type: sequence, expected variant identifier at line 1 column 33"},
        {R"({"categories":[],"observed":{},"reconcile":1.5})",
         "invalid type: floating point `1.5`, expected a boolean at line 1 column 46"},
        {"{\"categories\":[\"\x01\"]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
        {R"({"categories":["\ud800"]})", "unexpected end of hex escape at line 1 column 22"},
        {R"({"categories":["\ud800\u0041"]})", "lone leading surrogate in hex escape at line 1 column 28"},
        {"{\n  \"categories\": [],\n  \"observed\": {},\n}", "trailing comma at line 4 column 1"},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request);
        auto r = perfprobe({"plan", request});
        EXPECT_EQ(r.err, message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    // Surrogate pairs decode; the reply keeps non-ASCII text as UTF-8.
    auto r = perfprobe({"plan", R"({"categories":["\ud83d\ude00é"],"observed":{}})"});
    EXPECT_EQ(r.err, "Unknown service category: \xf0\x9f\x98\x80\xc3\xa9\n");
}

TEST(PerfprobeCommandLine, UnwritableStandardOutputIsAFailure) {
    // Standard output that cannot take the reply: the write error is the failure.
    auto r = runTool("/bin/sh", {"-c", "exec \"$0\" catalog 1>/dev/full", kPerfprobe});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No space left on device (os error 28)\n");
}

} // namespace perfprobe_command_tests
