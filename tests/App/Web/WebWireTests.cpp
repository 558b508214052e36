// The browser viewer's wire: request heads as this server takes them and the gate that decides
// what each request may get.
#include "App/Web/WebGate.h"
#include "App/Web/WebHTTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using Bytes = std::vector<std::uint8_t>;

WebHTTP::Parsed parseHead(std::string_view head) {
    Bytes bytes(head.begin(), head.end());
    return WebHTTP::parse(bytes);
}

TEST(WebHTTP, ParsesOneHead) {
    // Covers several rules at once: the query is cut from the path, header names are lowered, and
    // spaces and tabs around a value are trimmed while the space inside "a b" stays.
    auto parsed = parseHead("GET /s/abc/?q=1 HTTP/1.1\r\nHost:  127.0.0.1:80\t\r\nX-Thing: a b\r\n\r\nrest");
    auto* request = std::get_if<WebHTTP::Request>(&parsed);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/s/abc/");
    EXPECT_EQ(request->headers.at("host"), "127.0.0.1:80");
    EXPECT_EQ(request->headers.at("x-thing"), "a b");
    // Counts up to and including the blank line. The four bytes of "rest" aren't part of the head
    // and are left to the caller.
    EXPECT_EQ(
        request->consumed,
        std::string_view("GET /s/abc/?q=1 HTTP/1.1\r\nHost:  127.0.0.1:80\t\r\nX-Thing: a b\r\n\r\n").size());
}

TEST(WebHTTP, IncompleteAndMalformedHeads) {
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Incomplete>(parseHead("GET / HTTP/1.1\r\nHost: a\r\n")));
    // Without a blank line, 8192 bytes may still grow into a head, but one byte more can't and is
    // refused at once.
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Incomplete>(parseHead(std::string(8192, 'a'))));
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parseHead(std::string(8193, 'a'))));
    // Each entry breaks one rule: the version, a doubled space, a path without its slash, a space
    // before the colon, a host given twice in different case, an empty name, a line without a
    // colon, and a byte outside ASCII.
    const char* invalid[] = {
        "GET / HTTP/1.0\r\n\r\n",
        "GET  / HTTP/1.1\r\n\r\n",
        "GET s HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\nhOST: b\r\n\r\n",
        "GET / HTTP/1.1\r\n: a\r\n\r\n",
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "GET /\xff HTTP/1.1\r\n\r\n",
    };
    for (const char* head : invalid) {
        EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parseHead(head))) << head;
    }
    // A head that ends beyond 8192 bytes is refused even when it is whole.
    std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n";
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parseHead(longHead)));
}

// Holds a gate with a fresh token and a single allowed host. Requests go through the real parser
// first, so the gate sees paths and headers in the form the server would give it.
class WebGateTest : public ::testing::Test {
protected:
    std::string token = WebGate::makeToken();
    WebGate gate{token, {"127.0.0.1:8123"}};

    // The extra text must be whole header lines, each with its own line end, because the last line
    // end added here closes the head. The arguments must form a head that the parser accepts,
    // since the request is used right after the check.
    WebGate::Decision decide(std::string method, std::string path, std::string extra = "",
                             std::string host = "127.0.0.1:8123") {
        auto parsed = parseHead(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
        auto* request = std::get_if<WebHTTP::Request>(&parsed);
        EXPECT_TRUE(request);
        return gate.decide(*request);
    }
    // Turns each decision into one number for the tables: a refusal gives its own status, an
    // upgrade 101 and a served file 200.
    static int status(const WebGate::Decision& decision) {
        if (auto* refuse = std::get_if<WebGate::Refuse>(&decision)) {
            return refuse->status;
        }
        return std::holds_alternative<WebGate::Upgrade>(decision) ? 101 : 200;
    }
    // The defaults make a complete upgrade, so a test can spoil one part at a time. The default
    // key is 24 characters with two of padding, which is 16 bytes.
    std::string socketHeaders(std::string connection = "Upgrade",
                              std::string key = "dGhlIHNhbXBsZSBub25jZQ==",
                              std::string origin = "http://127.0.0.1:8123") {
        return "Origin: " + origin + "\r\nUpgrade: websocket\r\nConnection: " + connection +
               "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key + "\r\n";
    }
};

TEST_F(WebGateTest, MakesDistinctHexTokens) {
    // Two hex digits a byte, so 64 of them carry 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, WebGate::makeToken());
}

TEST_F(WebGateTest, ServesOnlyThePageFilesUnderTheToken) {
    auto page = decide("GET", "/s/" + token + "/?x=1");
    ASSERT_TRUE(std::holds_alternative<WebGate::Serve>(page));
    EXPECT_EQ(std::get<WebGate::Serve>(page).file, "page.html");
    EXPECT_EQ(std::get<WebGate::Serve>(decide("GET", "/s/" + token + "/page.js")).file, "page.js");

    // Same length as the token and different only in its last character, so a comparison that
    // stopped early would let it through.
    std::string wrongLast = token;
    wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
    // The method must match in case, the host must match with its port, and the token must be
    // followed by a slash and a single name. With a right token an unknown file gives 404, and so
    // does page.html by name: it is served only at the bare folder path.
    struct Case {
        std::string method, path, host;
        int expected;
    } cases[] = {
        {"get", "/s/" + token + "/", "127.0.0.1:8123", 405},
        {"POST", "/s/" + token + "/", "127.0.0.1:8123", 405},
        {"GET", "/s/" + token + "/", "localhost:8123", 403},
        {"GET", "/s/" + token + "/", "127.0.0.1:8124", 403},
        {"GET", "/s/" + token, "127.0.0.1:8123", 403},
        {"GET", "/s/" + token + "/a/b", "127.0.0.1:8123", 403},
        {"GET", "/s/" + wrongLast + "/", "127.0.0.1:8123", 403},
        {"GET", "/s/" + token + "0/", "127.0.0.1:8123", 403},
        {"GET", "/x/" + token + "/", "127.0.0.1:8123", 403},
        {"GET", "/s/" + token + "/page.html", "127.0.0.1:8123", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " @" + c.host);
        EXPECT_EQ(status(decide(c.method, c.path, "", c.host)), c.expected);
    }
}

TEST_F(WebGateTest, UpgradesOnlyWholeSameOriginRequests) {
    const std::string ws = "/s/" + token + "/ws";
    // Upgrade counts when it is one entry in a Connection list, not only when it stands alone.
    auto upgrade = decide("GET", ws, socketHeaders("keep-alive, Upgrade"));
    ASSERT_TRUE(std::holds_alternative<WebGate::Upgrade>(upgrade));

    EXPECT_EQ(
        status(decide("GET", ws, socketHeaders("Upgrade", "dGhlIHNhbXBsZSBub25jZQ==", "http://evil.test"))),
        403);
    // This request lacks the origin as well as the version and key. It gets 403, not the 426 for
    // an incomplete upgrade, so the origin is judged first.
    EXPECT_EQ(status(decide("GET", ws, "Upgrade: websocket\r\nConnection: Upgrade\r\n")), 403);
    // Keys of 15 and 17 bytes.
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("Upgrade", "AAAAAAAAAAAAAAAAAAAA"))), 426);
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("Upgrade", "AAAAAAAAAAAAAAAAAAAAAAA="))), 426);
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("keep-alive"))), 426);
    // The origin is right but nothing asks for an upgrade, so the answer is 426.
    EXPECT_EQ(status(decide("GET", ws, "Origin: http://127.0.0.1:8123\r\n")), 426);
}

TEST_F(WebGateTest, TokensMatchOnlyWhenEqual) {
    EXPECT_TRUE(WebGate::tokensMatch("abc", "abc"));
    EXPECT_FALSE(WebGate::tokensMatch("abc", "abd"));
    // One text is the start of the other, so matching over the shorter length isn't enough.
    EXPECT_FALSE(WebGate::tokensMatch("abc", "abcd"));
    EXPECT_TRUE(WebGate::tokensMatch("", ""));
}

} // namespace
} // namespace obrisk
