// The browser viewer's wire: WebSocket frames, request heads and the gate that decides what each
// request may get.
#include "App/Web/WebGate.h"
#include "App/Web/WebHTTP.h"
#include "App/Web/WebSocketFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using WebSocketFrames::Opcode;
using WebSocketFrames::Violation;

// A frame as a browser sends it: masked with a fixed key.
Bytes clientFrame(std::uint8_t first, const Bytes& payload, int lengthForm = 0) {
    Bytes out{first};
    const std::uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    const auto size = payload.size();
    if (lengthForm == 8 || size > 65535) {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(std::uint64_t(size) >> shift));
        }
    } else if (lengthForm == 2 || size > 125) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        out.push_back(static_cast<std::uint8_t>(0x80 | size));
    }
    out.insert(out.end(), key, key + 4);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(payload[i] ^ key[i % 4]);
    }
    return out;
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

Violation violationOf(Bytes buffer) {
    const Bytes before = buffer;
    try {
        WebSocketFrames::decode(buffer);
    } catch (const WebSocketFrames::ViolationError& error) {
        EXPECT_EQ(buffer, before) << "a refused frame leaves the buffer as it was";
        return error.violation;
    }
    ADD_FAILURE() << "frame was accepted";
    return Violation::unmasked;
}

TEST(WebSocketFrames, DecodesWholeFramesOnlyAndOneAfterAnother) {
    Bytes whole = clientFrame(0x81, text("hello"));
    Bytes buffer(whole.begin(), whole.end() - 1);
    EXPECT_EQ(WebSocketFrames::decode(buffer), std::nullopt);
    EXPECT_EQ(buffer.size(), whole.size() - 1);
    buffer.push_back(whole.back());
    auto second = clientFrame(0x89, text("p"));
    buffer.insert(buffer.end(), second.begin(), second.end());
    auto frame = WebSocketFrames::decode(buffer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, Opcode::text);
    EXPECT_EQ(frame->payload, text("hello"));
    frame = WebSocketFrames::decode(buffer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, Opcode::ping);
    EXPECT_TRUE(buffer.empty());
}

TEST(WebSocketFrames, LengthFormsAndLimits) {
    Bytes largest(65536, 'a');
    auto buffer = clientFrame(0x82, largest, 8);
    auto frame = WebSocketFrames::decode(buffer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload.size(), 65536u);

    auto shortInLongForm = clientFrame(0x81, text("hi"), 2);
    EXPECT_EQ(WebSocketFrames::decode(shortInLongForm)->payload, text("hi"));

    EXPECT_EQ(violationOf(clientFrame(0x82, Bytes(65537, 'a'))), Violation::tooLarge);
    // A length with its top bit set, refused before any payload arrives.
    Bytes topBit{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(violationOf(topBit), Violation::tooLarge);
}

TEST(WebSocketFrames, RefusesFramesOutsideTheRules) {
    struct Case {
        const char* name;
        Bytes bytes;
        Violation expected;
    } cases[] = {
        {"unmasked, seen from two bytes", {0x81, 0x05}, Violation::unmasked},
        {"reserved bit", clientFrame(0xC1, text("x")), Violation::reservedBits},
        {"not final", clientFrame(0x01, text("x")), Violation::fragmented},
        {"continuation", clientFrame(0x80, text("x")), Violation::fragmented},
        {"opcode 3", clientFrame(0x83, text("x")), Violation::unknownOpcode},
        {"ping of 126", clientFrame(0x89, Bytes(126, 'p')), Violation::oversizedControl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(violationOf(c.bytes), c.expected);
    }
    auto ping = clientFrame(0x89, Bytes(125, 'p'));
    EXPECT_TRUE(WebSocketFrames::decode(ping));
}

TEST(WebSocketFrames, EncodesHeadersByLength) {
    EXPECT_EQ(WebSocketFrames::encode(Opcode::text, Bytes(125, 'a')).size(), 125u + 2);
    auto medium = WebSocketFrames::encode(Opcode::text, Bytes(126, 'a'));
    EXPECT_EQ(medium.size(), 126u + 4);
    EXPECT_EQ(medium[0], 0x81);
    EXPECT_EQ(medium[1], 0x7E);
    auto large = WebSocketFrames::encode(Opcode::binary, Bytes(65536, 'a'));
    EXPECT_EQ(large.size(), 65536u + 10);
    EXPECT_EQ(large[0], 0x82);
    EXPECT_EQ(WebSocketFrames::encode(Opcode::close, Bytes{}), (Bytes{0x88, 0x00}));
}

TEST(WebSocketFrames, AcceptValueOfTheHandshakeExample) {
    EXPECT_EQ(WebSocketFrames::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

WebHTTP::Parsed parse(std::string_view head) {
    Bytes bytes(head.begin(), head.end());
    return WebHTTP::parse(bytes);
}

TEST(WebHTTP, ParsesOneHead) {
    auto parsed = parse("GET /s/abc/?q=1 HTTP/1.1\r\nHost:  127.0.0.1:80\t\r\nX-Thing: a b\r\n\r\nrest");
    auto* request = std::get_if<WebHTTP::Request>(&parsed);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/s/abc/");
    EXPECT_EQ(request->headers.at("host"), "127.0.0.1:80");
    EXPECT_EQ(request->headers.at("x-thing"), "a b");
    EXPECT_EQ(
        request->consumed,
        std::string_view("GET /s/abc/?q=1 HTTP/1.1\r\nHost:  127.0.0.1:80\t\r\nX-Thing: a b\r\n\r\n").size());
}

TEST(WebHTTP, IncompleteAndMalformedHeads) {
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Incomplete>(parse("GET / HTTP/1.1\r\nHost: a\r\n")));
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Incomplete>(parse(std::string(8192, 'a'))));
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parse(std::string(8193, 'a'))));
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
        EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parse(head))) << head;
    }
    // A head that ends beyond 8192 bytes is refused even when it is whole.
    std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n";
    EXPECT_TRUE(std::holds_alternative<WebHTTP::Invalid>(parse(longHead)));
}

TEST(WebHTTP, ResponseOrdersItsHeaders) {
    Bytes body = text("hi");
    auto reply =
        WebHTTP::response(200, "text/css; charset=utf-8", body, WebGate::securityHeaders("127.0.0.1:9"));
    std::string written(reply.begin(), reply.end());
    std::vector<std::string> order = {"HTTP/1.1 200 OK\r\n",
                                      "Content-Length: 2\r\n",
                                      "Content-Type: text/css",
                                      "Connection: close",
                                      "Cache-Control: no-store",
                                      "Content-Security-Policy: ",
                                      "Cross-Origin-Resource-Policy: same-origin",
                                      "Referrer-Policy: no-referrer",
                                      "X-Content-Type-Options: nosniff",
                                      "X-Frame-Options: DENY",
                                      "\r\n\r\nhi"};
    std::size_t at = 0;
    for (const auto& piece : order) {
        auto found = written.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found;
    }
    EXPECT_NE(written.find("connect-src ws://127.0.0.1:9;"), std::string::npos);
    EXPECT_EQ(WebHTTP::reason(426), "Upgrade Required");
    EXPECT_EQ(WebHTTP::reason(418), "Error");
}

class WebGateTest : public ::testing::Test {
protected:
    std::string token = WebGate::makeToken();
    WebGate gate{token, {"127.0.0.1:8123"}};

    WebGate::Decision decide(std::string method, std::string path, std::string extra = "",
                             std::string host = "127.0.0.1:8123") {
        auto parsed = parse(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
        auto* request = std::get_if<WebHTTP::Request>(&parsed);
        EXPECT_TRUE(request);
        return gate.decide(*request);
    }
    static int status(const WebGate::Decision& decision) {
        if (auto* refuse = std::get_if<WebGate::Refuse>(&decision)) {
            return refuse->status;
        }
        return std::holds_alternative<WebGate::Upgrade>(decision) ? 101 : 200;
    }
    std::string socketHeaders(std::string connection = "Upgrade",
                              std::string key = "dGhlIHNhbXBsZSBub25jZQ==",
                              std::string origin = "http://127.0.0.1:8123") {
        return "Origin: " + origin + "\r\nUpgrade: websocket\r\nConnection: " + connection +
               "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key + "\r\n";
    }
};

TEST_F(WebGateTest, MakesDistinctHexTokens) {
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, WebGate::makeToken());
}

TEST_F(WebGateTest, ServesOnlyThePageFilesUnderTheToken) {
    auto page = decide("GET", "/s/" + token + "/?x=1");
    ASSERT_TRUE(std::holds_alternative<WebGate::Serve>(page));
    EXPECT_EQ(std::get<WebGate::Serve>(page).file, "page.html");
    EXPECT_EQ(std::get<WebGate::Serve>(decide("GET", "/s/" + token + "/page.js")).file, "page.js");

    std::string wrongLast = token;
    wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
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
    auto upgrade = decide("GET", ws, socketHeaders("keep-alive, Upgrade"));
    ASSERT_TRUE(std::holds_alternative<WebGate::Upgrade>(upgrade));
    EXPECT_EQ(std::get<WebGate::Upgrade>(upgrade).acceptKey, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    EXPECT_EQ(
        status(decide("GET", ws, socketHeaders("Upgrade", "dGhlIHNhbXBsZSBub25jZQ==", "http://evil.test"))),
        403);
    EXPECT_EQ(status(decide("GET", ws, "Upgrade: websocket\r\nConnection: Upgrade\r\n")), 403);
    // Keys of 15 and 17 bytes.
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("Upgrade", "AAAAAAAAAAAAAAAAAAAA"))), 426);
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("Upgrade", "AAAAAAAAAAAAAAAAAAAAAAA="))), 426);
    EXPECT_EQ(status(decide("GET", ws, socketHeaders("keep-alive"))), 426);
    EXPECT_EQ(status(decide("GET", ws, "Origin: http://127.0.0.1:8123\r\n")), 426);
}

TEST_F(WebGateTest, TokensMatchOnlyWhenEqual) {
    EXPECT_TRUE(WebGate::tokensMatch("abc", "abc"));
    EXPECT_FALSE(WebGate::tokensMatch("abc", "abd"));
    EXPECT_FALSE(WebGate::tokensMatch("abc", "abcd"));
    EXPECT_TRUE(WebGate::tokensMatch("", ""));
}

} // namespace
} // namespace obrisk
