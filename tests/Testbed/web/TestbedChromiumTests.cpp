#include "BoundedWait.h"
#include "TestbedChromium.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;

// Chromium keeps its single-instance socket in a folder of its own under the temporary folder and
// leaves that folder behind however it ends: the testbed's browser keeps it inside its profile, so
// a browser the testbed ends leaves nothing behind.
TEST(TestbedChromium, ABrowserItEndsLeavesNothingBehind) {
    if (!fs::exists(TestbedChromium::program)) {
        GTEST_SKIP() << "no Chromium here";
    }
    auto chromium = TestbedChromium::launch("about:blank");
    ASSERT_TRUE(chromium);
    const fs::path profile = chromium->profile;
    const fs::path link = profile / "SingletonSocket";
    std::error_code missing;
    EXPECT_TRUE(testing::eventually([&] { return fs::is_symlink(link, missing); }))
        << "Chromium made no single-instance socket";
    const fs::path singleton = fs::read_symlink(link, missing).parent_path();
    EXPECT_EQ(singleton.parent_path(), profile / "tmp");

    TestbedChromium::end(*chromium);
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(singleton.empty() || fs::exists(singleton)) << singleton;
}

} // namespace
} // namespace obrisk::testbed
