// The decoders of perfprobe's storage replies: every key they read is required, keys they do not
// read are ignored, and counts use the whole unsigned 64-bit range.

#include "DeviceManagement/SimulatorStorage.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

constexpr const char* report =
    R"({"udid":"U","allocated_bytes":18446744073709551615,"selected_allocated_bytes":8192,
"skipped_symlinks":2,"rows":[{"category":"caches","allocated_bytes":4096,"cleanup_candidate":true,"selected":true},
{"category":"shared-hard-links","allocated_bytes":0,"cleanup_candidate":false,"selected":false}]})";

constexpr const char* preview = R"({"udid":"U","selected":["caches","logs"],"expect":"sha256:ab",
"estimated_allocated_bytes":4096,"targets":[{"category":"caches","relative_path":"Library/Caches",
"allocated_bytes":4096,"entries":3,"identity_sha256":"cd"}],"skipped":[{"relative_path":"tmp","reason":"contains-hard-link"}]})";

TEST(SimulatorStorageDecode, RepliesDecodeWithTheirExtraKeysIgnored) {
    StorageReport decoded = StorageReport::decode(report);
    EXPECT_EQ(decoded.udid, "U");
    EXPECT_EQ(decoded.allocatedBytes, 18446744073709551615u) << "a count past the signed range";
    EXPECT_EQ(decoded.skippedSymlinks, 2u);
    EXPECT_EQ(decoded.rows, (std::vector<StorageReport::Row>{{"caches", 4096, true, true},
                                                             {"shared-hard-links", 0, false, false}}));

    CleanupPreview previewed = CleanupPreview::decode(preview);
    EXPECT_EQ(previewed.expect, "sha256:ab");
    EXPECT_EQ(previewed.targets, (std::vector<CleanupPreview::Directory>{{"Library/Caches", 4096}}));
    EXPECT_EQ(previewed.skipped, (std::vector<CleanupPreview::Skipped>{{"tmp", "contains-hard-link"}}));
    EXPECT_EQ(previewed.estimatedAllocatedBytes, 4096u);

    EXPECT_EQ(StorageRecovery::decodeList(R"([{"expect":"sha256:ab","moved_entries":3,"more":1}])"),
              (std::vector<StorageRecovery>{{"sha256:ab", 3}}));
    EXPECT_TRUE(StorageRecovery::decodeList("[]").empty());
}

TEST(SimulatorStorageDecode, AMissingOrMistypedKeyFails) {
    auto without = [](std::string text, const std::string& piece) {
        text.erase(text.find(piece), piece.size());
        return text;
    };
    struct Case {
        std::string reply;
        bool isPreview;
    };
    const std::vector<Case> cases{
        {without(report, R"("skipped_symlinks":2,)"), false},
        {without(report, R"(,"selected":false)"), false},
        {R"({"udid":"U","allocated_bytes":-1,"selected_allocated_bytes":0,"skipped_symlinks":0,"rows":[]})",
         false},
        {R"({"udid":"U","allocated_bytes":1.5,"selected_allocated_bytes":0,"skipped_symlinks":0,"rows":[]})",
         false},
        {"not json", false},
        {without(preview, R"("expect":"sha256:ab",)"), true},
        {without(preview, R"(,"reason":"contains-hard-link")"), true},
        {without(preview, R"("relative_path":"Library/Caches",)"), true},
        {R"([])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        if (c.isPreview) {
            EXPECT_THROW(CleanupPreview::decode(c.reply), SimulatorStorageDecodeError);
        } else {
            EXPECT_THROW(StorageReport::decode(c.reply), SimulatorStorageDecodeError);
        }
    }
    EXPECT_THROW(StorageRecovery::decodeList(R"([{"expect":"sha256:ab"}])"), SimulatorStorageDecodeError);
    EXPECT_THROW(StorageRecovery::decodeList(R"({"expect":"x","moved_entries":1})"),
                 SimulatorStorageDecodeError);
}

TEST(SimulatorStorageDecode, CategoriesHaveTheirRawValuesAndTheStandardSelection) {
    for (CleanupCategory category : SimulatorStorage::categories) {
        EXPECT_EQ(SimulatorStorage::category(SimulatorStorage::rawValue(category)), category);
    }
    EXPECT_EQ(SimulatorStorage::rawValue(CleanupCategory::linguisticData), "linguistic-data");
    EXPECT_EQ(SimulatorStorage::category("documents"), std::nullopt);
    EXPECT_EQ(SimulatorStorage::selectionJSON(SimulatorStorage::standard()).encoded(),
              R"(["caches","logs","temporary"])");
}

} // namespace
} // namespace obrisk
