// Where each path of a simulator data directory belongs, and which paths head a cleanup area.
#include <gtest/gtest.h>

#include "ios_storage.h"

namespace {

namespace storage = obrisk::perfprobe::ios_storage;
using storage::Category;

const std::string kApp = "Containers/Data/Application/11111111-2222-3333-4444-555555555555";
const std::string kGroup = "Containers/Shared/AppGroup/11111111-2222-3333-4444-55555555555A";

TEST(StorageClassify, RuleTable) {
    const std::string assets = "private/var/MobileAsset/AssetsV2/";
    struct Case {
        std::string path;
        bool directory;
        Category category;
    } cases[] = {
        {"", true, Category::Other},
        {"Containers/Bundle/Application", false, Category::InstalledApps},
        {kApp, true, Category::AppData},
        {kApp + "/Documents", false, Category::Documents},
        {kApp + "/tmp", true, Category::Temporary},
        {kApp + "/tmp", false, Category::AppData},
        {kApp + "/tmp/x", false, Category::Temporary},
        {kGroup + "/Library/Caches", true, Category::Caches},
        {kGroup + "/Library/Logs", false, Category::AppData},
        {kApp + "/Library", true, Category::AppData},
        {"Containers/Data/Application/not-a-uuid/tmp", true, Category::Other},
        {"Containers/Data/Application", true, Category::Other},
        {"Media/x", false, Category::UserMedia},
        {"Downloads", true, Category::UserMedia},
        {"Documents", false, Category::Documents},
        {"tmp", false, Category::Other},
        {"tmp", true, Category::Temporary},
        {"Library/Caches/x", false, Category::Caches},
        {"library/Caches", true, Category::Other},
        {"private/var/tmp", true, Category::Temporary},
        {"var/log/x", false, Category::Logs},
        {"private/var/db/diagnostics", true, Category::Logs},
        {"var/db", true, Category::Other},
        {assets + "com_apple_MobileAsset_LinguisticData", true, Category::LinguisticData},
        {assets + "com_apple_MobileAsset_LinguisticData", false, Category::Other},
        {assets + "com_apple_MobileAsset_LinguisticDataX", true, Category::Other},
        {assets + "com_apple_MobileAsset_VoiceTriggerX", true, Category::RequiredSiriAssets},
        {assets + "com_apple_MobileAsset_TTS/f", false, Category::RequiredSiriAssets},
        {"var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData", true, Category::Other},
        {"Library/\xff/Caches", true, Category::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.directory ? " (directory)" : ""));
        EXPECT_EQ(storage::classify(c.path, c.directory), c.category);
    }
}

TEST(StorageClassify, TargetsHeadTheirArea) {
    struct Case {
        std::string path;
        std::optional<Category> target;
    } cases[] = {
        {"", std::nullopt},
        {"tmp", Category::Temporary},
        {"tmp/sub", std::nullopt},
        {kApp + "/Library/Caches", Category::Caches},
        {"private/var/db/uuidtext", Category::Logs},
        {"Documents", std::nullopt},
        {"private/var/MobileAsset/AssetsV2/com_apple_MobileAsset_LinguisticData", Category::LinguisticData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(storage::targetCategory(c.path), c.target);
    }
}

TEST(StorageClassify, DeviceNamesAndUuids) {
    const std::string udid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    EXPECT_TRUE(storage::validUuid(udid));
    EXPECT_FALSE(storage::validUuid("0A1B2C3D-4E5F-6789-ABCD-EF012345678G"));
    EXPECT_FALSE(storage::validUuid("0A1B2C3D04E5F-6789-ABCD-EF0123456789"));
    EXPECT_TRUE(storage::matchesDevice("/s/0a1b2c3d-4e5f-6789-abcd-ef0123456789/data", udid));
    EXPECT_FALSE(storage::matchesDevice("s/" + udid + "/data", udid));
    EXPECT_FALSE(storage::matchesDevice("/s/" + udid + "/Data", udid));
    EXPECT_FALSE(storage::matchesDevice("/data", udid));
}

} // namespace
