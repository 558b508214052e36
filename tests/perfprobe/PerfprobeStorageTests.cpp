// Storage scan and cleanup preview of perfprobe, run from outside on device sets built on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "RunTool.h"
#include "StorageFixture.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace perfprobe_storage_tests {

using nlohmann::json;
using obrisk::testing::runTool;
using obrisk::testing::StorageFixture;

// Runs the perfprobe binary on a simulator device tree built on disk and checks its exit status,
// error text and JSON reply. The fixture makes an empty data directory before each test; the test
// adds files, links or special files, then builds a request and passes it to the scan or the
// cleanup preview. Expected byte counts are asked of the file system for the same paths, so they
// don't depend on its block size. A reply is parsed only after a zero exit status.
const std::string kPerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";
const std::string kUdid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
const std::string kContainer = "Containers/Data/Application/11111111-2222-3333-4444-555555555555";

// reply stays JSON null when the tool fails, so look at status before indexing it.
struct Run {
    json reply;
    std::string err;
    int status;
};

Run perfprobe(const std::string& command, const json& request) {
    auto r = runTool(kPerfprobe, {command, request.dump()});
    Run out{json(), r.err, r.status};
    if (r.status == 0) {
        // Output that isn't valid JSON makes parse throw, which fails the test even though the
        // exit status was zero.
        out.reply = json::parse(r.out);
    }
    return out;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: byte 0xAB gives digits[10], then digits[11], which is "ab". The byte is
        // unsigned, so both indexes stay within 0 to 15.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        // data holds the full path that goes into requests, while set and d() work with paths
        // relative to the fixture's root.
        set.dir(kUdid + "/data");
        data = set.path(kUdid + "/data");
    }
    // Without a selection the key is left out and the tool uses its defaults. An empty vector
    // sends an empty list instead, which selects nothing.
    json request(std::optional<std::vector<std::string>> selected = std::nullopt,
                 const std::string& udid = kUdid) {
        json r{{"udid", udid}, {"data_directory", data}};
        if (selected) {
            r["selected"] = *selected;
        }
        return r;
    }
    std::string d(const std::string& relative) { return kUdid + "/data/" + relative; }
    // A second row of the same category would replace the first here, so the scan test also
    // compares the plain list of rows.
    json rowsByName(const json& report) {
        json rows;
        for (const auto& r : report["rows"]) {
            rows[r["category"].get<std::string>()] = r;
        }
        return rows;
    }

    StorageFixture set;
    std::string data;
};

TEST_F(Storage, RequestValidation) {
    set.file(kUdid + "/file-data/x");
    set.dir("AAAAAAAA-4E5F-6789-ABCD-EF0123456789/data");
    // The path is spelled with the UDID ending in 6780 but leads to the AAAAAAAA device, so it is
    // refused only once links are resolved.
    set.symlink(set.path("AAAAAAAA-4E5F-6789-ABCD-EF0123456789"), "0A1B2C3D-4E5F-6789-ABCD-EF0123456780");
    set.symlink("data", kUdid + "/linked");
    const std::string expected = "Expected an absolute simulator <UDID>/data directory\n";
    // An empty err marks the unknown-key case, where a fragment of the message is searched for
    // instead of comparing the whole text.
    struct Case {
        const char* name;
        json request;
        std::string err;
    } cases[] = {
        {"short udid", {{"udid", "0A1B"}, {"data_directory", data}}, expected},
        {"relative path", {{"udid", kUdid}, {"data_directory", kUdid + "/data"}}, expected},
        {"not named data", {{"udid", kUdid}, {"data_directory", set.path(kUdid + "/linked")}}, expected},
        {"parent of another device",
         {{"udid", kUdid}, {"data_directory", set.path("AAAAAAAA-4E5F-6789-ABCD-EF0123456789/data")}},
         expected},
        // Checked before anything is read: the directory does not exist.
        {"protected category",
         {{"udid", kUdid},
          {"data_directory", "/nonexistent/" + kUdid + "/data"},
          {"selected", {"installed-apps"}}},
         "Selected storage includes a protected category\n"},
        {"missing directory",
         {{"udid", kUdid}, {"data_directory", "/nonexistent/" + kUdid + "/data"}},
         "No such file or directory (os error 2)\n"},
        {"resolves to another device",
         {{"udid", "0A1B2C3D-4E5F-6789-ABCD-EF0123456780"},
          {"data_directory", set.path("0A1B2C3D-4E5F-6789-ABCD-EF0123456780/data")}},
         "Resolved simulator directory does not match the UDID\n"},
        {"unknown key", {{"udid", kUdid}, {"data_directory", data}, {"x", 1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* command : {"ios-storage", "ios-storage-cleanup-preview"}) {
            auto r = perfprobe(command, c.request);
            EXPECT_EQ(r.status, 1);
            if (!c.err.empty()) {
                EXPECT_EQ(r.err, c.err);
            } else {
                EXPECT_NE(r.err.find("unknown field `x`"), std::string::npos) << r.err;
            }
        }
    }
    // A data directory that is a symbolic link to a real one, and one that is a file.
    set.dir("real");
    set.dir("BBBBBBBB-4E5F-6789-ABCD-EF0123456789");
    // The path has the right shape and UDID, so the request gets as far as the check that data
    // itself isn't a link.
    set.symlink(set.path("real"), "BBBBBBBB-4E5F-6789-ABCD-EF0123456789/data");
    auto r =
        perfprobe("ios-storage", {{"udid", "BBBBBBBB-4E5F-6789-ABCD-EF0123456789"},
                                  {"data_directory", set.path("BBBBBBBB-4E5F-6789-ABCD-EF0123456789/data")}});
    EXPECT_EQ(r.err, "Simulator data root must be a real directory\n");
}

TEST_F(Storage, ScanCountsByCategoryOnceAndSkipsLinks) {
    set.file(d("Library/Caches/a"), std::string(10000, 'c'));
    set.file(d("Documents/note"), "n");
    // Begins with tmp but isn't inside it; the temporary row must stay at zero.
    set.file(d("tmp-file"));
    set.file(d(kContainer + "/tmp"), std::string(5000, 't')); // a file where tmp would be: app data
    set.file(d("var/log/one"), std::string(9000, 'l'));
    // Together with var/log/one these are three names for one inode, in three different areas. Its
    // blocks are expected once, under shared-hard-links, and in none of the areas' own rows.
    set.link(d("var/log/one"), d("Documents/two"));
    set.link(d("var/log/one"), d("Media/three"));
    set.symlink("/etc", d("Library/Caches/link"));
    set.symlink("nowhere", d("Documents/dangling"));
    auto r = perfprobe("ios-storage", request());
    ASSERT_EQ(r.status, 0) << r.err;
    const json& report = r.reply;
    EXPECT_EQ(report["udid"], kUdid);
    EXPECT_EQ(report["skipped_symlinks"], 2);
    std::vector<std::string> order;
    std::uint64_t sum = 0, selected = 0;
    for (const auto& row : report["rows"]) {
        order.push_back(row["category"]);
        sum += row["allocated_bytes"].get<std::uint64_t>();
        if (row["selected"]) {
            selected += row["allocated_bytes"].get<std::uint64_t>();
        }
    }
    // Rows come in this fixed order, and a row without bytes, such as temporary here, is still
    // present.
    EXPECT_EQ(order, (std::vector<std::string>{"caches", "logs", "temporary", "linguistic-data",
                                               "required-siri-assets", "installed-apps", "documents",
                                               "app-data", "user-media", "shared-hard-links", "other"}));
    EXPECT_EQ(report["allocated_bytes"], sum);
    EXPECT_EQ(report["selected_allocated_bytes"], selected);
    auto rows = rowsByName(report);
    EXPECT_EQ(rows["shared-hard-links"]["allocated_bytes"], set.allocated(d("var/log/one")));
    // A directory's own blocks count along with those of its files.
    EXPECT_EQ(rows["caches"]["allocated_bytes"],
              set.allocated(d("Library/Caches")) + set.allocated(d("Library/Caches/a")));
    EXPECT_EQ(rows["logs"]["allocated_bytes"], set.allocated(d("var/log")));
    EXPECT_EQ(rows["documents"]["allocated_bytes"],
              set.allocated(d("Documents")) + set.allocated(d("Documents/note")));
    EXPECT_EQ(rows["temporary"]["allocated_bytes"], 0);
    EXPECT_EQ(rows["app-data"]["allocated_bytes"],
              set.allocated(d(kContainer)) + set.allocated(d(kContainer + "/tmp")));
    EXPECT_EQ(rows["caches"]["cleanup_candidate"], true);
    EXPECT_EQ(rows["caches"]["selected"], true);
    EXPECT_EQ(rows["linguistic-data"]["selected"], false);
    EXPECT_EQ(rows["documents"]["cleanup_candidate"], false);
}

// Puts different obstacles in separate storage places, so that each skipped place has one possible
// reason.
TEST_F(Storage, PreviewListsTargetsAndSkipsInPathOrder) {
    set.file(d("private/var/tmp/t"), "abc");
    set.file(d("private/var/db/uuidtext/u/v"), "u");
    set.file(d("tmp")); // a file, not a directory
    set.file(d(kContainer + "/Documents/keep"));
    set.symlink("/tmp", d(kContainer + "/tmp")); // the place itself is a link
    set.file(d("var/log/a"));
    // Both names are inside the same log directory, yet the second link is enough to skip that
    // whole directory.
    set.link(d("var/log/a"), d("var/log/b"));
    set.file(d(kContainer + "/Library/Caches/x"));
    // Points to the file next to it; even a link that stays inside the directory makes the whole
    // directory a skip.
    set.symlink("x", d(kContainer + "/Library/Caches/y"));
    set.dir(d("private/var/log"));
    set.fifo(d("private/var/log/pipe"));
    set.dir(d("Library/Caches")); // empty: neither target nor skip
    set.file(d("private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData/l"), "l");
    // Mounting can fail, for example without the needed privileges; the expected skip for this
    // place is then left out.
    bool mounted = set.mountTmpfs(d("var/db/diagnostics"));
    if (mounted) {
        set.file(d("var/db/diagnostics/f"));
    }

    auto r = perfprobe("ios-storage-cleanup-preview", request());
    ASSERT_EQ(r.status, 0) << r.err;
    const json& p = r.reply;
    EXPECT_EQ(p["selected"], json({"caches", "logs", "temporary"}));
    std::vector<std::string> targets;
    for (const auto& t : p["targets"]) {
        targets.push_back(t["relative_path"]);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"private/var/db/uuidtext", "private/var/tmp"}));
    // Arrays compare in order, and paths sort by byte value: Containers, with its capital C, comes
    // before private, then tmp, then var.
    json skipped =
        json::array({{{"relative_path", kContainer + "/Library/Caches"}, {"reason", "contains-symlink"}},
                     {{"relative_path", kContainer + "/tmp"}, {"reason", "not-a-real-directory"}},
                     {{"relative_path", "private/var/log"}, {"reason", "contains-special-file"}},
                     {{"relative_path", "tmp"}, {"reason", "not-a-real-directory"}}});
    if (mounted) {
        // Has to be added at this point, because var/db sorts after tmp and before var/log.
        skipped.push_back({{"relative_path", "var/db/diagnostics"}, {"reason", "crosses-filesystem"}});
    }
    skipped.push_back({{"relative_path", "var/log"}, {"reason", "contains-hard-link"}});
    EXPECT_EQ(p["skipped"], skipped);

    const json& uuidtext = p["targets"][0];
    EXPECT_EQ(uuidtext["category"], "logs");
    // The two entries are u and u/v. The target directory itself isn't counted, and its blocks are
    // left out of the sum below.
    EXPECT_EQ(uuidtext["entries"], 2);
    std::uint64_t bytes =
        set.allocated(d("private/var/db/uuidtext/u")) + set.allocated(d("private/var/db/uuidtext/u/v"));
    EXPECT_EQ(uuidtext["allocated_bytes"], bytes);
    EXPECT_EQ(p["estimated_allocated_bytes"], bytes + set.allocated(d("private/var/tmp/t")));
    EXPECT_EQ(uuidtext["identity_sha256"].get<std::string>().size(), 64u);
    // rfind from position 0 can match only at the start, so this tests the prefix. Its 7
    // characters and 64 hex digits make the length of 71.
    EXPECT_EQ(p["expect"].get<std::string>().rfind("sha256:", 0), 0u);
    EXPECT_EQ(p["expect"].get<std::string>().size(), 71u);

    // Linguistic data is a candidate only when selected.
    auto l = perfprobe("ios-storage-cleanup-preview", request(std::vector<std::string>{"linguistic-data"}));
    ASSERT_EQ(l.status, 0) << l.err;
    // An explicit selection replaces the defaults, so the log and temporary targets from above are
    // gone. The size is asserted because the next check indexes the first target.
    ASSERT_EQ(l.reply["targets"].size(), 1u);
    EXPECT_EQ(l.reply["targets"][0]["relative_path"],
              "private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData");
}

TEST_F(Storage, EmptySelectionTokenIsTheDigestOfItsInput) {
    set.file(d("Library/Caches/a"));
    auto r = perfprobe("ios-storage-cleanup-preview", request(std::vector<std::string>{}));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st { };
    ASSERT_EQ(::lstat(data.c_str(), &st), 0);
    // The tool hashes the resolved path, so the plain one would give another digest if the
    // fixture's root were reached through a link.
    std::string canonical = std::filesystem::canonical(data).string();
    // For device 5 and inode 42 the text ends in ,5,42,[],[],[]] and has no spaces. The digest
    // covers the exact text, so a change of layout or spacing in the tool fails this test.
    std::string input = "[1,\"" + kUdid + "\",\"" + canonical + "\"," + std::to_string(st.st_dev) + "," +
                        std::to_string(st.st_ino) + ",[],[],[]]";
    // Compares the whole object, so an added or missing key fails too.
    EXPECT_EQ(r.reply, json({{"udid", kUdid},
                             {"selected", json::array()},
                             {"targets", json::array()},
                             {"skipped", json::array()},
                             {"estimated_allocated_bytes", 0},
                             {"expect", "sha256:" + sha256Hex(input)}}));
}

TEST_F(Storage, TokenIsStableAndFollowsChangesInsideTargets) {
    set.file(d("Library/Caches/a/b"), "b");
    set.file(d("tmp/t"), "t");
    set.dir(d("Documents"));
    auto token = [&](const json& req) {
        auto r = perfprobe("ios-storage-cleanup-preview", req);
        // ASSERT can't be used here, because it returns without a value from a lambda that returns
        // a string. After a failed run the get below throws on null and ends the test.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.reply["expect"].get<std::string>();
    };
    std::string first = token(request());
    // Two runs on an unchanged tree must agree, so nothing random and no time of the run may enter
    // the token.
    EXPECT_EQ(token(request()), first);
    // Outside the targets: unchanged.
    set.file(d("Documents/new"));
    EXPECT_EQ(token(request()), first);
    // The caller's spelling of the UDID is part of the plan.
    std::string lower = kUdid;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string lowered = token(request(std::nullopt, lower));
    EXPECT_NE(lowered, first);

    // The steps build on one another: tmp/t must still exist when its permissions change, so the
    // rename comes after.
    std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"modification time", [&] { set.touchLater(d("Library/Caches/a/b")); }},
        {"permissions", [&] { ::chmod(set.path(d("tmp/t")).c_str(), 0600); }},
        {"rename", [&] { std::filesystem::rename(set.path(d("tmp/t")), set.path(d("tmp/u"))); }},
        {"added file", [&] { set.file(d("Library/Caches/a/c")); }},
    };
    std::string previous = first;
    for (auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        std::string now = token(request());
        EXPECT_NE(now, previous);
        // Comparing with the token just before, not with the first, makes each change prove its
        // own effect.
        previous = now;
    }
}

} // namespace perfprobe_storage_tests
