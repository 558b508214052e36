// Clone audit and open-file scan of perfprobe, run from outside on device sets built on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "CloneRun.h"
#include "StorageFixture.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_clone_tests {

using nlohmann::json;
using obrisk::testing::runTool;
using obrisk::testing::StorageFixture;

using namespace obrisk::testing::clone;

class Clone : public ::testing::Test {
protected:
    void SetUp() override {
        set.dir("devices/" + kSource + "/data");
        set.dir("devices/" + kClone + "/data");
        set.dir("logs");
        source = set.path("devices/" + kSource);
        clone = set.path("devices/" + kClone);
    }
    json pairRequest(std::optional<std::string> logs = std::nullopt) {
        json r{{"source", {{"udid", kSource}, {"data_directory", source + "/data"}}},
               {"clone", {{"udid", kClone}, {"data_directory", clone + "/data"}}}};
        if (logs) {
            r["logs_directory"] = *logs;
        }
        return r;
    }
    json openFiles(std::vector<std::uint32_t> pids, const std::string& observation) {
        return {
            {"target", pairRequest(set.path("logs"))}, {"process_ids", pids}, {"observation", observation}};
    }

    StorageFixture set;
    std::string source, clone;
};

TEST_F(Clone, PairValidation) {
    std::string lower = kSource;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    json sameUdid{{"source", {{"udid", kSource}, {"data_directory", "/nowhere/" + kSource + "/data"}}},
                  {"clone", {{"udid", lower}, {"data_directory", "/nowhere/" + lower + "/data"}}}};
    set.dir("other/" + kClone + "/data");
    json otherSet = pairRequest();
    otherSet["clone"]["data_directory"] = set.path("other/" + kClone + "/data");
    json relativeLogs = pairRequest("logs");
    json logsFile = pairRequest(set.path("devices/" + kSource + "/data"));
    set.file("plain");
    logsFile["logs_directory"] = set.path("plain");
    struct Case {
        const char* name;
        json request;
        std::string err;
    } cases[] = {
        {"same simulator in another case", sameUdid, "Source and clone must be different simulators\n"},
        {"different device sets", otherSet,
         "Source and clone must be separate devices in one simulator set\n"},
        {"relative logs root", relativeLogs, "CoreSimulator logs root must be a real absolute directory\n"},
        {"logs root is a file", logsFile, "CoreSimulator logs root must be a real absolute directory\n"},
        {"array form with two elements", json::array({pairRequest()["source"], pairRequest()["clone"]}),
         "invalid length 2, expected struct Request with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = perfprobe("ios-clone-audit", c.request);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.reply.is_null());
        // Reader messages carry a position; only their text is checked here.
        if (c.err.back() != '\n') {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(Clone, AuditFindsReferencesInWalkOrderWithReplacements) {
    const std::string s = "devices/" + kSource + "/data/", c = "devices/" + kClone + "/data/";
    std::string lower = kSource;
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    set.file(s + "Documents/f");
    set.file(c + "Documents/f");
    set.file(s + "only");
    set.dir(c + "Library");
    set.dir("logs/" + kSource);
    set.symlink(source + "/data/Documents/f", c + "abs"); // counterpart exists
    set.symlink(source + "/data/only", c + "gone"); // no counterpart in the clone
    set.symlink(source + "/data/missing", c + "missing"); // dangling
    set.symlink(set.path("logs/") + kSource, c + "Library/Logs");
    set.symlink("elsewhere/" + lower + "/../../x", c + "rel"); // names the source's UDID
    set.symlink("/etc", c + "plain"); // no reference
    set.file(s + "shared");
    set.link(s + "shared", c + "shared");
    set.file(c + "internal_a");
    set.link(c + "internal_a", c + "internal_b");
    bool mounted = set.mountTmpfs(c + "mnt");
    if (mounted) {
        set.file(c + "mnt/inside");
    }

    auto symlink = [](std::string path, std::string target, json replacement) {
        return json{{"kind", "symlink"}, {"path", path}, {"target", target}, {"replacement", replacement}};
    };
    json findings = json::array({
        symlink("data/Library/Logs", set.path("logs/") + kSource, set.path("logs/") + kClone),
        symlink("data/abs", source + "/data/Documents/f", clone + "/data/Documents/f"),
        symlink("data/gone", source + "/data/only", nullptr),
        symlink("data/missing", source + "/data/missing", nullptr),
    });
    if (mounted) {
        findings.push_back({{"kind", "filesystem-boundary"}, {"path", "data/mnt"}});
    }
    findings.push_back(symlink("data/rel", "elsewhere/" + lower + "/../../x", nullptr));
    findings.push_back({{"kind", "shared-file"}, {"path", "data/shared"}, {"source_path", "data/shared"}});

    auto r = perfprobe("ios-clone-audit", pairRequest(set.path("logs")));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.reply, json({{"source_udid", kSource},
                             {"clone_udid", kClone},
                             {"source_directory", source},
                             {"clone_directory", clone},
                             {"findings", findings}}));

    // Without the logs root the logs link has no replacement; with the clone's logs
    // directory present as a link, neither.
    auto without = perfprobe("ios-clone-audit", pairRequest());
    EXPECT_EQ(without.reply["findings"][0]["replacement"], nullptr);
    set.symlink("/tmp", "logs/" + kClone);
    auto linked = perfprobe("ios-clone-audit", pairRequest(set.path("logs")));
    EXPECT_EQ(linked.reply["findings"][0]["replacement"], nullptr);
}

TEST_F(Clone, CleanCloneIsAPositiveVerdict) {
    set.file("devices/" + kClone + "/data/Documents/f");
    auto r = perfprobe("ios-clone-audit", pairRequest());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.reply["findings"], json::array());
}

TEST_F(Clone, OpenFileScanParsesLsofFields) {
    const std::string inSource = source + "/data/f";
    const std::string viaDots = clone + "/../" + kSource + "/data/g";
    struct Case {
        const char* name;
        std::vector<std::uint32_t> pids;
        std::string observation;
        std::string err; // empty: a reply
        std::uint64_t absolute = 0;
        std::vector<std::uint32_t> missing = {};
        json references = json::array();
    };
    using namespace std::string_literals;
    std::vector<Case> cases = {
        {"empty observation", {7, 9}, "", "", 0, {7, 9}},
        {"single newline", {7}, "\n", "Expected complete NUL-delimited lsof records\n"},
        {"no final NUL", {7}, "p7\0n/x"s, "Expected complete NUL-delimited lsof records\n"},
        {"no process IDs", {}, "", "Supply the attributed clone process IDs\n"},
        {"process 0", {0, 7}, "", "Supply the attributed clone process IDs\n"},
        {"plus sign", {123}, "p+123\0fcwd\0n/x\0\n"s, "", 1, {}},
        {"empty PID", {7}, "p\0"s, "lsof reported a PID outside the clone process set\n"},
        {"minus sign", {7}, "p-7\0"s, "lsof reported a PID outside the clone process set\n"},
        {"overflow", {7}, "p4294967296\0"s, "lsof reported a PID outside the clone process set\n"},
        {"foreign PID", {7}, "p8\0"s, "lsof reported a PID outside the clone process set\n"},
        {"name first", {7}, "n/x\0"s, "lsof path is missing its process record\n"},
        {"descriptor first", {7}, "f1\0"s, "Unexpected lsof field\n"},
        {"other field", {7}, "p7\0t REG\0"s, "Unexpected lsof field\n"},
        {"multibyte identifier", {7}, "p7\0\xc3\xa9x\0"s, "Invalid lsof field\n"},
        {"relative names ignored, outside names counted", {7, 9}, "p7\0nrel\0n/elsewhere\0\n"s, "", 1, {9}},
        {"duplicates collapse, processes in order",
         {7, 9},
         "p9\0n"s + inSource + "\0\np7\0n"s + inSource + "\0n"s + source + "//data/./f\0n"s + viaDots +
             "\0\n"s,
         "",
         4,
         {},
         json::array({{{"pid", 7}, {"path", inSource}},
                      {{"pid", 7}, {"path", viaDots}},
                      {{"pid", 9}, {"path", inSource}}})},
        {"logs root as written",
         {7},
         "p7\0n"s + set.path("logs/") + kSource + "/log.txt\0"s,
         "",
         1,
         {},
         json::array({{{"pid", 7}, {"path", set.path("logs/") + kSource + "/log.txt"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = perfprobe("ios-clone-open-files", openFiles(c.pids, c.observation));
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, 1);
            continue;
        }
        EXPECT_EQ(r.reply, json({{"source_udid", kSource},
                                 {"clone_udid", kClone},
                                 {"absolute_paths", c.absolute},
                                 {"missing_process_ids", c.missing},
                                 {"source_references", c.references}}))
            << r.err;
        EXPECT_EQ(r.status, c.missing.empty() && c.references.empty() ? 0 : 1);
    }
}

TEST_F(Clone, OpenFileScanReadsRealLsofOutput) {
    set.file("devices/" + kSource + "/data/held", "x");
    const std::string held = source + "/data/held";
    std::string script = "exec sleep 30 < '" + held + "'";
    obrisk::testing::SpawnedChild holder("/bin/sh", {"-c", script});
    const pid_t pid = holder.pid();
    std::string observation;
    for (int attempt = 0; attempt < 50 && observation.find(held) == std::string::npos; ++attempt) {
        ::usleep(100000);
        auto lsof = runTool("/usr/bin/lsof", {"-w", "-p", std::to_string(pid), "-F", "pfn0"});
        observation = lsof.out;
    }
    holder.signal(SIGKILL);
    holder.wait();
    ASSERT_NE(observation.find(held), std::string::npos) << observation;
    auto r = perfprobe("ios-clone-open-files", openFiles({static_cast<std::uint32_t>(pid)}, observation));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.reply["missing_process_ids"], json::array());
    EXPECT_GT(r.reply["absolute_paths"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(r.reply["source_references"], json::array({{{"pid", pid}, {"path", held}}}));
}

} // namespace perfprobe_clone_tests
