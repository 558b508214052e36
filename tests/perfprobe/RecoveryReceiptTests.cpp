// Recovery receipts and names checked in process: what a receipt must hold to be trusted,
// how it is read from disk, and which names count as recovery sets and unfinished reclaims.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "StorageFixture.h"
#include "ios_storage_recovery.h"

// Named rather than anonymous: the test files of one target compile together in batches.
namespace recovery_receipt_tests {

namespace storage = obrisk::perfprobe::ios_storage;
namespace recovery = obrisk::perfprobe::ios_storage::recovery;
using obrisk::testing::StorageFixture;

// Calls the recovery functions directly and compares the text of the exception they throw, with an
// empty string standing for success. The receipt fixture opens a device on a small tree on disk
// and builds a valid receipt for it; the tests then alter copies of it or write it out in several
// forms and load it back. The remaining tests need no receipt: they check how tokens become
// directory names, which names count as an unfinished reclaim, and how a relative path is opened
// below a directory descriptor.
const std::string kUdid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

// An exception that isn't derived from std::exception passes through and fails the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class RecoveryReceipt : public ::testing::Test {
protected:
    void SetUp() override {
        set.dir(kUdid + "/data/Library/Caches");
        set.dir(kUdid + "/data/tmp");
        request.udid = kUdid;
        request.dataDirectory = set.path(kUdid + "/data");
        // Needs the directories on disk and the filled request, so it comes after both. The
        // receipt below takes its root identity from the result.
        device = recovery::openDevice(request);
        struct stat st { };
        ::lstat(set.path(kUdid + "/data/Library/Caches").c_str(), &st);
        recovery::Identity dir = recovery::identityOf(st);
        // The device number is real but inode 99 is made up, and no files a or b exist. The
        // receipt still validates, so validation doesn't look entries up on disk.
        recovery::Identity entry{device.data.device, 99};
        receipt = recovery::Receipt{
            1,
            kUdid,
            token,
            device.data,
            {{"Library/Caches", dir, {{"a", entry, 1, 2, 3, false}, {"b", entry, 1, 2, 3, true}}},
             {"tmp", dir, {}}}};
    }
    // The request goes through recoveryRequest first, which is what lets a narrow selection accept
    // all the receipt's targets.
    std::string validate(const recovery::Receipt& r, const storage::Request& q) {
        return failureOf([&] { recovery::validateReceipt(r, device, recovery::recoveryRequest(q), token); });
    }

    StorageFixture set;
    storage::Request request;
    recovery::Device device;
    recovery::Receipt receipt;
    const std::string token = "sha256:" + std::string(64, 'a');
};

TEST_F(RecoveryReceipt, ValidationTable) {
    const std::string mismatch = "Recovery receipt does not match the selected simulator and token";
    const std::string badTarget = "Recovery receipt contains an invalid storage directory";
    const std::string badEntry = "Recovery receipt contains an invalid entry";
    // Differs from the request's UDID only in case and must still be refused, so the comparison is
    // exact.
    std::string lower = kUdid;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char* name;
        std::function<void(recovery::Receipt&)> edit;
        std::string err;
    } cases[] = {
        {"as written", [](recovery::Receipt&) {}, ""},
        {"other token", [](recovery::Receipt& r) { r.expect = "sha256:" + std::string(64, 'b'); }, mismatch},
        {"udid case", [&](recovery::Receipt& r) { r.udid = lower; }, mismatch},
        {"other root", [](recovery::Receipt& r) { r.root.inode += 1; }, mismatch},
        {"version", [](recovery::Receipt& r) { r.version = 2; }, mismatch},
        {"climbs out", [](recovery::Receipt& r) { r.targets[0].path = "Library/../Library/Caches"; },
         badTarget},
        {"absolute", [](recovery::Receipt& r) { r.targets[0].path = "/Library/Caches"; }, badTarget},
        {"empty path", [](recovery::Receipt& r) { r.targets[0].path = ""; }, badTarget},
        {"protected", [](recovery::Receipt& r) { r.targets[0].path = "Documents"; }, badTarget},
        {"inside a target", [](recovery::Receipt& r) { r.targets[0].path = "Library/Caches/dir"; },
         badTarget},
        {"repeated", [](recovery::Receipt& r) { r.targets[1].path = "Library/Caches"; }, badTarget},
        {"other device", [](recovery::Receipt& r) { r.targets[1].identity.device += 1; }, badTarget},
        {"slash in name", [](recovery::Receipt& r) { r.targets[0].entries[0].name = "x/a"; }, badEntry},
        {"dot-dot name", [](recovery::Receipt& r) { r.targets[0].entries[0].name = ".."; }, badEntry},
        {"empty name", [](recovery::Receipt& r) { r.targets[0].entries[0].name = ""; }, badEntry},
        {"repeated name", [](recovery::Receipt& r) { r.targets[0].entries[1].name = "a"; }, badEntry},
        {"entry on another device",
         [](recovery::Receipt& r) { r.targets[0].entries[1].identity.device += 1; }, badEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one edit from causing the next case's failure.
        recovery::Receipt r = receipt;
        c.edit(r);
        EXPECT_EQ(validate(r, request), c.err);
    }
    // Listing and restore accept every cleanup area, whatever the caller selected.
    storage::Request caches = request;
    // The receipt also lists tmp, which is outside this selection, and must still pass.
    caches.selected = {storage::Category::Caches};
    EXPECT_EQ(validate(receipt, caches), "");
}

TEST_F(RecoveryReceipt, ReadingFromDisk) {
    auto text = recovery::receiptJson(receipt).compact();
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string err;
    } cases[] = {
        {"written form", [&](const std::string& p) { set.file(p, text); }, ""},
        {"array form",
         [&](const std::string& p) {
             // The same fields by position, without keys: version, UDID, token, the root as device
             // and inode, and an empty list of targets.
             set.file(p, "[1,\"" + kUdid + "\",\"" + token + "\",[" + std::to_string(device.data.device) +
                             "," + std::to_string(device.data.inode) + "],[]]");
         },
         ""},
        {"identity with more keys",
         [&](const std::string& p) {
             std::string t = text;
             // Adds a key to the first identity in the text. Extra keys are accepted there, while
             // the next case shows that one at the top level is refused.
             t.insert(t.find("\"inode\""), "\"generation\":7,");
             set.file(p, t);
         },
         ""},
        {"unknown key",
         [&](const std::string& p) { set.file(p, text.substr(0, text.size() - 1) + ",\"x\":1}"); },
         "unknown field `x`, expected one of `version`, `udid`, `expect`, `root`, `targets`"},
        {"too large",
         [&](const std::string& p) { set.file(p, text + std::string(recovery::kReceiptLimit, ' ')); },
         "Storage receipt is too large"},
        {"fifo", [&](const std::string& p) { ::mkfifo(set.path(p).c_str(), 0600); },
         "Recovery receipt must be a regular file"},
        {"link",
         [&](const std::string& p) {
             // The file behind the link holds a valid receipt, so the link itself is the reason
             // for the failure.
             set.file("elsewhere.json", text);
             set.symlink(set.path("elsewhere.json"), p);
         },
         "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the last case's receipt.json, which may be a pipe or a link that a plain write
        // would follow.
        std::filesystem::remove_all(set.path("s"));
        set.dir("s");
        c.make("s/receipt.json");
        storage::Fd dir(::open(set.path("s").c_str(), O_RDONLY | O_DIRECTORY));
        // Opening a pipe for reading normally blocks until a writer appears, so a loader that did
        // so would hang on the fifo case instead of reporting it.
        std::string err = failureOf([&] { recovery::loadReceipt(dir.get()); });
        // Compares only the beginning, so a message may go on after the expected text. An empty
        // expectation would match any message this way, hence the extra check below.
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        if (c.err.empty()) {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(RecoveryNames, TokensAndUnfinishedReclaims) {
    const std::string hex(64, 'c');
    EXPECT_EQ(recovery::recoveryName("sha256:" + hex), ".storage-recovery-" + hex);
    // Uppercase digits, 63 digits, another prefix, and a string with no prefix that still has the
    // right length of 71 characters.
    for (std::string bad :
         {"sha256:" + std::string(64, 'C'), "sha256:" + hex.substr(1), "sha512:" + hex, hex + "1234567"}) {
        EXPECT_EQ(failureOf([&] { recovery::recoveryName(bad); }), "Expected a cleanup preview token") << bad;
    }

    struct Case {
        std::string name;
        bool pending;
    } cases[] = {
        {".storage-reclaiming-" + hex, true},        {".storage-reclaiming-" + std::string(64, 'C'), false},
        {".storage-reclaiming-" + hex + "0", false}, {".storage-reclaiming-" + hex.substr(1), false},
        {".storage-recovery-" + hex, false},         {"storage-reclaiming-" + hex, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case: the first name does count as pending, and left in place it
        // would make the later cases true as well.
        StorageFixture set;
        set.dir(c.name);
        storage::Fd dir(::open(set.root().c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(storage::reclaim::pending(dir.get()), c.pending);
    }
}

TEST(RecoveryPaths, OpenedOneComponentAtATimeWithoutLinks) {
    StorageFixture set;
    set.dir("a/b");
    set.symlink(set.path("a"), "l");
    storage::Fd root(::open(set.root().c_str(), O_RDONLY | O_DIRECTORY));
    // Empty components are accepted, but dots are refused even where the path would stay inside,
    // as in a/../a. The last path needs its explicit length of 3, or the string would end at the
    // null character and open a.
    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {"a/b", ""},
        {"", ""},
        {"a//b", ""},
        {"/a", "Expected a relative path"},
        {"a/../a", "Expected a relative path"},
        {"./a", "Expected a relative path"},
        {"l/b", "Not a directory (os error 20)"}, // a link is never entered
        {"a/missing", "No such file or directory (os error 2)"},
        {std::string("a\0b", 3), "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failureOf([&] { recovery::openPath(root.get(), c.path); }), c.err);
    }
}

} // namespace recovery_receipt_tests
