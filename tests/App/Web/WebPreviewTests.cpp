// The browser viewer's servers as the app keeps them: one loopback link for the app's life, a new
// shared server (and token) for every share, and the choice of the address to share on.
#include "App/Web/WebPreview.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk {
namespace {

struct NoDevices : WebDeviceDirectory {
    std::vector<WebDevice> devices() const override { return {}; }
    std::shared_ptr<DeviceController> controller(const std::string&) const override { return nullptr; }
};

TEST(WebPreview, KeepsOneLoopbackLinkAndMakesANewSharedOneEachTime) {
    LoopMainExecutor main;
    WebPreview preview(main, std::make_shared<NoDevices>(), nullptr, nullptr,
                       std::filesystem::temp_directory_path());
    auto first = preview.link();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("http://127.0.0.1:"));
    EXPECT_EQ(preview.link(), first);

    EXPECT_FALSE(preview.isSharing());
    auto shared = preview.share("127.0.0.1");
    ASSERT_TRUE(shared);
    EXPECT_TRUE(preview.isSharing());
    EXPECT_NE(shared, first);
    preview.stopSharing();
    EXPECT_FALSE(preview.isSharing());
    auto again = preview.share("127.0.0.1");
    ASSERT_TRUE(again);
    EXPECT_NE(again->substr(again->find("/s/")), shared->substr(shared->find("/s/"))) << "a new token";
    EXPECT_EQ(preview.link(), first) << "sharing leaves the loopback link alone";
    EXPECT_FALSE(preview.share("203.0.113.7")) << "an address this machine does not have";
}

TEST(WebPreview, SharesOnTheFirstUpLanAddress) {
    using I = WebPreview::InterfaceAddress;
    struct Case {
        std::vector<I> interfaces;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"lo", true, true, "127.0.0.1"},
          {"docker0", true, true, "172.17.0.1"},
          {"enp3s0", true, true, "192.168.1.5"}},
         "192.168.1.5"},
        {{{"eth0", true, false, "10.0.0.2"}, {"wlan0", true, true, "10.0.0.3"}}, "10.0.0.3"},
        {{{"en0", false, true, "fe80::1"}, {"en0", true, true, "10.1.1.1"}}, "10.1.1.1"},
        {{{"tun0", true, true, "10.8.0.2"}, {"lo", true, true, "127.0.0.1"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebPreview::pickShareAddress(c.interfaces), c.expected);
    }
}

} // namespace
} // namespace obrisk
