// The browser viewer's servers as the app keeps them: one loopback link for the app's life, a new
// shared server (and token) for every share, and the choice of the address to share on.
#include "App/Web/WebFrameSource.h"
#include "App/Web/WebPreview.h"
#include "App/Web/WebTestParts.h"
#include "Runtime/MainExecutor.h"
#include "WebTestClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace obrisk {
namespace {

// Used by the tests that look only at links, sharing and forwarding pages. They open no viewer
// socket, so no session gets as far as needing the null controller.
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
    // Asking again must not start another server, as the second link would then carry another port
    // or token and no longer match the first.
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
    // Only the part from /s/ on is compared. The port before it may differ between two servers,
    // which would make the whole links unequal even if the token had stayed the same.
    EXPECT_NE(again->substr(again->find("/s/")), shared->substr(shared->find("/s/"))) << "a new token";
    EXPECT_EQ(preview.link(), first) << "sharing leaves the loopback link alone";
    // This address comes from a range reserved for documentation, so the machine running the test
    // should not own it, and share() gives an empty result instead of a link.
    EXPECT_FALSE(preview.share("203.0.113.7")) << "an address this machine does not have";
}

// A page on `link` that watches S1 as JPEG pictures once it has been offered the devices.
std::unique_ptr<test::WebTestClient> watchingPage(LoopMainExecutor& main, const std::string& link) {
    const auto hostStart = link.find("//") + 2;
    const auto pathStart = link.find('/', hostStart);
    const std::string host = link.substr(hostStart, pathStart - hostStart);
    auto page = std::make_unique<test::WebTestClient>(
        static_cast<std::uint16_t>(std::stoi(host.substr(host.find(':') + 1))));
    page->write("GET " + link.substr(pathStart) + "ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_TRUE(page->readUntil("\r\n\r\n"));
    // One thread serves the executor and reads the socket in turn, so each read gets only 5 ms
    // before the executor runs again. A long blocking read would hold up the very work that leads
    // to the offer.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool offered = false; !offered && std::chrono::steady_clock::now() < limit;) {
        main.poll();
        if (auto frame = page->tryFrame(std::chrono::milliseconds(5))) {
            offered = std::string(frame->payload.begin(), frame->payload.end()).find("\"devices\"") !=
                      std::string::npos;
        }
    }
    // 0x81 marks a final text frame, masked as the WebSocket standard asks of clients. It goes out
    // even if the ten seconds passed without an offer; a page that then stays without pictures is
    // noticed in seesPictures.
    page->writeBytes(
        test::WebTestClient::masked(0x81, R"({"type":"subscribe","device":"S1","codec":"jpeg"})"));
    return page;
}

// Serves the sessions until `page` has a picture, acknowledging each; false on a close frame or
// after ten seconds.
bool seesPictures(LoopMainExecutor& main, test::WebTestClient& page) {
    using Opcode = test::WebTestFrame::Opcode;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        main.poll();
        if (auto frame = page.tryFrame(std::chrono::milliseconds(5))) {
            if (frame->opcode == Opcode::close) {
                return false;
            }
            // Only a binary frame counts as a picture; text frames met on the way are read and
            // dropped.
            if (frame->opcode == Opcode::binary) {
                page.writeBytes(test::WebTestClient::masked(0x81, R"({"type":"ack"})"));
                return true;
            }
        }
    }
    return false;
}

// Without a runtime folder the pages that forward to the viewer go into a private folder of the
// preview's own, one for all of them, which goes with the preview.
TEST(WebPreview, ForwardingPagesWithoutARuntimeFolderGoWithTheirOwnFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before the variable is removed, because the pointer from getenv need not
    // stay valid once the environment changes.
    const std::optional<std::string> kept = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    // Declared outside the inner scope so that the paths outlive the preview and can be checked
    // after it is destroyed.
    std::optional<std::filesystem::path> first, second;
    {
        LoopMainExecutor main;
        WebPreview preview(main, std::make_shared<NoDevices>(), nullptr, nullptr,
                           std::filesystem::temp_directory_path());
        first = preview.forwardingPage();
        second = preview.forwardingPage();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->parent_path(), second->parent_path());
        EXPECT_FALSE(std::filesystem::exists(*first)) << "a new page replaces the last";
        EXPECT_TRUE(std::filesystem::exists(*second));
        // The mask leaves the nine read, write and execute bits, so a set-group or sticky bit on
        // the folder does not matter. What remains has to be 0700, the owner alone.
        EXPECT_EQ(std::filesystem::status(second->parent_path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(std::filesystem::exists(second->parent_path()));
    if (kept) {
        ::setenv("XDG_RUNTIME_DIR", kept->c_str(), 1);
    }
}

TEST(WebPreview, SharingOffEndsEverySharedPageAndItsSessionWhileTheLoopbackPageWatchesOn) {
    LoopMainExecutor main;
    WebPreview preview(
        main,
        std::make_shared<webtest::OneDevice>(WebDevice{"S1", "iPhone 16", ControlDeviceKind::simulator, 1}),
        nullptr, nullptr, std::filesystem::temp_directory_path());
    const auto local = preview.link();
    const auto shared = preview.share("127.0.0.1");
    ASSERT_TRUE(local && shared);
    auto mine = watchingPage(main, *local);
    std::vector<std::unique_ptr<test::WebTestClient>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(watchingPage(main, *shared));
    }
    for (auto& page : others) {
        ASSERT_TRUE(seesPictures(main, *page));
    }
    ASSERT_TRUE(seesPictures(main, *mine));
    // One listener for the loopback page and three for the shared ones: both servers feed the same
    // hub, so its count shows whose sessions are left after sharing stops.
    EXPECT_EQ(preview.hub()->listeners.size(), 4u);

    preview.stopSharing();
    // Each shared page has had its close frame by now; what it still reads ends with it.
    for (auto& page : others) {
        // Pictures and texts sent before the close may still be waiting, so frames are read until
        // the close turns up. An empty result also ends the loop, and the assertion tells the two
        // apart. The executor is not run here, so the close has to arrive without its help.
        std::optional<test::WebTestFrame> frame;
        do {
            frame = page->nextFrame();
        } while (frame && frame->opcode != test::WebTestFrame::Opcode::close);
        ASSERT_TRUE(frame) << "a shared page got no close frame";
        EXPECT_TRUE(page->readToEnd());
    }
    // The sessions leave the hub through work on the main executor, so it has to run until the
    // count falls from 4 to 1. The check below decides the result if the five seconds run out
    // first.
    main.runUntil([&] { return preview.hub()->listeners.size() == 1; }, std::chrono::seconds(5));
    EXPECT_EQ(preview.hub()->listeners.size(), 1u) << "the shared pages' sessions have gone";
    EXPECT_TRUE(seesPictures(main, *mine)) << "the loopback page watches on";
}

TEST(WebPreview, SharesOnTheFirstUpLanAddress) {
    using I = WebPreview::InterfaceAddress;
    // The first flag is off only for fe80::1 and the second only for eth0, so each has a case
    // where it alone rules an entry out. The loopback, docker0 and tun0 entries have both flags on
    // and are still passed over. en0 is listed twice, as an interface has one entry for each
    // address.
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
