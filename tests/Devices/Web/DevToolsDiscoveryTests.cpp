#include "Devices/Web/DevToolsSocket.h"
#include "Devices/Web/DevToolsTarget.h"
#include "Devices/Web/LoopbackHTTPAnswer.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

std::string row(std::string_view flags, std::string_view state, std::string_view path) {
    return "0000000000000000: 00000002 00000000 " + std::string(flags) + " 0001 " + std::string(state) +
           " 12345 " + std::string(path) + "\n";
}

std::vector<std::string> names(const std::vector<DevToolsSocket>& sockets) {
    std::vector<std::string> out;
    for (const auto& socket : sockets) {
        out.push_back(socket.name);
    }
    return out;
}

TEST(DevToolsSocketTest, KeepsListeningAbstractDevToolsSocketsOnceBrowsersFirst) {
    const std::string table =
        row("00010000", "01", "@webview_devtools_remote_812") +
        row("00010000", "01", "@opera_devtools_remote") + row("00010000", "01", "@chrome_devtools_remote") +
        row("00010000", "01", "@chrome_devtools_remote") + // listed twice
        row("00000000", "03", "@chrome_devtools_remote_77") + // connected, not listening
        row("00010000", "02", "@edge_devtools_remote") + // other state
        row("00010000", "01", "/dev/socket/x_devtools_remote") + // not abstract
        row("00010000", "01", "@" + std::string(129, 'a') + "_devtools_remote") +
        row("00010000", "01", "@adbd") + "\r\n\r\n";
    EXPECT_EQ(names(DevToolsSocket::parse(table)),
              (std::vector<std::string>{"chrome_devtools_remote", "opera_devtools_remote",
                                        "webview_devtools_remote_812"}));
    // A path with white space is more than eight columns.
    EXPECT_TRUE(
        DevToolsSocket::parse("0: 00000002 00000000 00010000 0001 01 1 @a b_devtools_remote").empty());
}

TEST(DevToolsSocketTest, ProcessIdsNamesAndFallbackBrowsers) {
    struct Case {
        std::string name;
        std::optional<long long> pid;
        std::string browser;
    };
    for (const auto& c : std::vector<Case>{{"webview_devtools_remote_812", 812, "WebView"},
                                           {"chrome_devtools_remote", std::nullopt, "Chrome"},
                                           {"opera_devtools_remote_x", std::nullopt, "opera"},
                                           {"com.brave_devtools_remote_9", 9, "com.brave"},
                                           // Nothing before the marker names no browser: the generic name.
                                           {"_devtools_remote", std::nullopt, "Browser"},
                                           {"_devtools_remote_77", 77, "Browser"}}) {
        const DevToolsSocket socket{c.name};
        EXPECT_EQ(socket.pid(), c.pid) << c.name;
        EXPECT_EQ(socket.fallbackBrowser(), c.browser) << c.name;
    }
    EXPECT_FALSE(DevToolsSocket::isValid("a/b_devtools_remote"));
    EXPECT_FALSE(DevToolsSocket::isValid("a b"));
    EXPECT_TRUE(DevToolsSocket::isValid(std::string(128, 'x')));
    EXPECT_FALSE(DevToolsSocket::isValid(std::string(129, 'x')));

    EXPECT_TRUE(DevToolsSocket::parseProcesses("  PID NAME\n").empty());
    const auto processes =
        DevToolsSocket::parseProcesses("  PID NAME\n  812 com.shop.app extra\n+9 first\n9 second\n");
    EXPECT_EQ(processes, (std::map<long long, std::string>{{812, "com.shop.app"}, {9, "second"}}));
}

TEST(DevToolsTargetTest, ReadsPageTargetsOnly) {
    const std::string title300(300, 't');
    const std::string list = R"([
      {"id":"A1","type":"page","title":")" +
                             title300 + R"(","url":"https://a.test/"},
      {"id":"B2","type":"page","title":")" +
                             title300 + R"(x","description":"{\"attached\":true,\"empty\":true}"},
      {"id":"C3","type":"service_worker","title":"sw"},
      {"id":"D.4","type":"page"},
      {"id":"E5","type":"page","description":"{\"attached\":false,\"visible\":true}"},
      {"id":"F6","type":"page","description":"{\"attached\":true,\"visible\":false}"},
      {"id":7,"type":"page"}, "text"])";
    const auto targets = DevToolsTarget::parse(list);
    ASSERT_EQ(targets.size(), 4U);
    EXPECT_EQ(targets[0].title, title300);
    EXPECT_EQ(targets[0].visible, std::nullopt);
    EXPECT_EQ(targets[1].title, title300 + "\u2026");
    EXPECT_EQ(targets[1].visible, true);
    EXPECT_TRUE(targets[1].isEmpty);
    EXPECT_EQ(targets[2].id, "E5");
    EXPECT_EQ(targets[2].visible, false);
    EXPECT_EQ(targets[3].visible, false);
    EXPECT_TRUE(DevToolsTarget::parse(R"({"id":"A1","type":"page"})").empty());
    EXPECT_TRUE(DevToolsTarget::parse("not json").empty());
}

TEST(DevToolsTargetTest, VersionAndPageIds) {
    const auto version = DevToolsTarget::parseVersion(R"({"Browser":")" + std::string(81, 'b') +
                                                      R"(","Android-Package":"com.chrome.beta"})");
    EXPECT_EQ(version.engine, std::string(80, 'b') + "\u2026");
    EXPECT_EQ(version.package, "com.chrome.beta");
    EXPECT_EQ(DevToolsTarget::parseVersion("[1]"), DevToolsTarget::Version{});

    EXPECT_EQ(DevToolsPageID::parse("chrome_devtools_remote/1A-b_2"),
              (DevToolsPageID{"chrome_devtools_remote", "1A-b_2"}));
    for (const char* bad : {"chrome_devtools_remote", "/A1", "chrome_devtools_remote/", "s/a/b", "s/a.b"}) {
        EXPECT_EQ(DevToolsPageID::parse(bad), std::nullopt) << bad;
    }
}

TEST(LoopbackHTTPAnswerTest, ReadsByContentLength) {
    using State = LoopbackHTTPAnswer::State;
    struct Case {
        std::string bytes;
        bool closed;
        State state;
        std::int64_t status = 0;
        std::string body = {};
    };
    const std::vector<Case> cases{
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world", false, State::complete, 200, "hello"},
        {"HTTP/1.1 200\r\n\tcontent-LENGTH :\t 2 \r\n\r\nhi", false, State::complete, 200, "hi"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nhi", false, State::complete, 200,
         "hi"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, State::complete, 404, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi", false, State::incomplete},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi", true, State::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nbody", false,
         State::incomplete}, // no length: to the end
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nbody", true, State::complete, 200, "body"},
        {"HTTP/1.1 200 OK\r\nContent-Le", false, State::incomplete},
        {"HTTP/1.1 200 OK\r\n\r", true, State::malformed},
        {"HTTP/1.1\r\n\r\n", false, State::malformed},
        {"HTXP/1.1 200\r\n\r\n", false, State::malformed},
        {"HTTP/1.1 2x0\r\n\r\n", false, State::malformed},
    };
    for (const auto& c : cases) {
        const auto answer = LoopbackHTTPAnswer::parse(c.bytes, c.closed);
        EXPECT_EQ(answer.state, c.state) << c.bytes;
        if (c.state == State::complete) {
            EXPECT_EQ(answer.status, c.status) << c.bytes;
            EXPECT_EQ(answer.body, c.body) << c.bytes;
        }
    }
}

} // namespace
} // namespace obrisk
