// The browser viewer's server over real loopback sockets: what each request gets, the WebSocket's
// life, the limits, and the head time-out on the virtual clock.
#include "App/Web/WebServer.h"
#include "Runtime/Clock.h"
#include "Runtime/Log.h"
#include "ScarceDescriptors.h"
#include "WebTestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace obrisk {
namespace {

using test::WebTestClient;
using namespace std::chrono_literals;

// What the server hands to viewers: the connections, the texts they got and how many closed.
struct Viewers {
    // Guards connections and texts, which the server fills from its own thread while the test
    // reads them. The two atomics are read without it.
    std::mutex lock;
    std::vector<std::shared_ptr<WebConnection>> connections;
    std::vector<std::string> texts;
    std::atomic<int> closed{0};
    // A viewer that gets ready late: the test sets the handlers itself, when it chooses.
    std::atomic<bool> late{false};

    // make() calls this with the lock held, and the text handler takes the same lock, which is not
    // recursive. A setHandlers that delivered a waiting text before returning would therefore
    // deadlock. The handlers keep a bare pointer to this object, so it has to outlive the server
    // that calls them.
    void listen(WebConnection& connection) {
        connection.setHandlers(
            [this](std::string text) {
                std::lock_guard inner(lock);
                texts.push_back(std::move(text));
            },
            [this] { closed += 1; });
    }

    // The returned function stores a shared pointer to each connection, so a test can still call a
    // connection after its socket, or even the server, has gone.
    WebServer::MakeViewer make() {
        return [this](std::shared_ptr<WebConnection> connection) {
            std::lock_guard guard(lock);
            connections.push_back(connection);
            if (!late) {
                listen(*connection);
            }
        };
    }
};

class WebServerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the server ends first, while the clock and the
    // viewers it uses still exist. Keep it declared after both.
    VirtualClock clock;
    Viewers viewers;
    std::unique_ptr<WebServer> server;
    std::uint16_t port = 0;

    void SetUp() override {
        // Each test gets a new server with its own token. Its time-outs run on the virtual clock,
        // so they pass only when a test advances it.
        server = std::make_unique<WebServer>(WebServer::Reach::loopback(), WebServer::defaultPages(),
                                             viewers.make(), &clock);
        port = server->start();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // path("page.css") gives /s/, the token, then /page.css. With an empty name the result ends in
    // a slash, which is the address of the page itself.
    std::string path(std::string last) const { return "/s/" + server->token() + "/" + last; }

    // Returns the whole reply, head and body. It reads until the server closes the connection, so
    // it suits plain requests and not an upgrade that succeeds. An empty hostValue sends the
    // server's own address.
    std::string get(std::string target, std::string hostValue = {}) {
        WebTestClient client(port);
        client.write("GET " + target + " HTTP/1.1\r\nHost: " + (hostValue.empty() ? host() : hostValue) +
                     "\r\n\r\n");
        EXPECT_TRUE(client.readToEnd());
        return client.text();
    }

    std::string upgradeRequest() const {
        return "GET " + path("ws") + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    }

    // alsoSend is joined to the request and written in one go, so that a frame can arrive together
    // with the upgrade. The wait is for the end of any reply head, whatever its status, so callers
    // check for 101 or 503 themselves.
    std::unique_ptr<WebTestClient> openSocket(std::string_view alsoSend = {}) {
        auto client = std::make_unique<WebTestClient>(port);
        auto request = upgradeRequest();
        request += alsoSend;
        client->write(request);
        EXPECT_TRUE(client->readUntil("\r\n\r\n"));
        return client;
    }

    // Waits in real time, since the server's thread and sockets are real even where its clock is
    // virtual. The condition is tested once more after the loop. A failed ASSERT leaves only this
    // helper, so the calling test carries on with the failure recorded.
    void waitFor(const std::function<bool()>& condition) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             !condition() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(condition());
    }
};

TEST_F(WebServerTest, ServesThePageWithItsSecurityHeadersAndRefusesTheRest) {
    EXPECT_EQ(server->link(port), "http://127.0.0.1:" + std::to_string(port) + "/s/" + server->token() + "/");
    auto page = get(path(""));
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    // The page may open a WebSocket only to the address it was served from, so the policy has to
    // contain the port chosen at start.
    EXPECT_NE(page.find("connect-src ws://" + host() + ";"), std::string::npos);
    EXPECT_NE(page.find("<title>Obrisk Devices</title>"), std::string::npos);

    // The reply's headers in their fixed order, then the page itself.
    const auto css = get(path("page.css"));
    const std::vector<std::string> order = {"HTTP/1.1 200 OK\r\n",
                                            "Content-Length: ",
                                            "Content-Type: text/css",
                                            "Connection: close",
                                            "Cache-Control: no-store",
                                            "Content-Security-Policy: ",
                                            "Cross-Origin-Resource-Policy: same-origin",
                                            "Referrer-Policy: no-referrer",
                                            "X-Content-Type-Options: nosniff",
                                            "X-Frame-Options: DENY",
                                            "\r\n\r\n"};
    // Each search begins where the last piece was found, so a header that comes too early is
    // missed and the test fails. The status line is 17 characters long and found at 0, so
    // Content-Length can be found at 17 at the earliest.
    std::size_t at = 0;
    for (const auto& piece : order) {
        const auto found = css.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in " << css;
        at = found;
    }
    EXPECT_EQ(css.find("Server:"), std::string::npos);

    // The token and port are right and localhost usually reaches the same machine, but the Host
    // header has to match the served address exactly. The refusal carries no body.
    auto refused = get(path(""), "localhost:" + std::to_string(port));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n")) << refused;
    EXPECT_NE(refused.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_TRUE(get(path("nothing")).starts_with("HTTP/1.1 404 "));
}

// The link handed to other programs: its first load trades the ticket for a cookie; the same link
// again, or the ticket with another cookie, gets nothing, and the cookie opens the page, its files
// and the socket.
TEST_F(WebServerTest, AOneShotLinkOpensOnceAndThenOnlyWithItsCookie) {
    const std::string link = server->oneShotLink(port);
    const std::string prefix = "http://" + host();
    ASSERT_TRUE(link.starts_with(prefix + "/s/"));
    EXPECT_EQ(link.find(server->token()), std::string::npos) << "the ticket is not the token";
    const std::string ticketPath = link.substr(prefix.size());
    // Drops the leading /s/ and the closing slash: for /s/AB/, which is 6 long, it takes 2
    // characters from position 3, giving AB.
    const std::string ticket = ticketPath.substr(3, ticketPath.size() - 4);

    const auto first = get(ticketPath);
    ASSERT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    const auto at = first.find("Set-Cookie: obrisk_viewer=");
    ASSERT_NE(at, std::string::npos) << first;
    // "Set-Cookie: " is 12 characters long, so the line starts 12 after the match and runs up to
    // the line break. The attributes are still in it; the part before the first semicolon is what
    // a browser sends back.
    const std::string line = first.substr(at + 12, first.find("\r\n", at) - at - 12);
    EXPECT_NE(line.find("; Path=/s/" + ticket + "/"), std::string::npos) << line;
    EXPECT_NE(line.find("; HttpOnly"), std::string::npos) << line;
    EXPECT_NE(line.find("; SameSite=Strict"), std::string::npos) << line;
    const std::string cookie = line.substr(0, line.find(';'));

    EXPECT_TRUE(get(ticketPath).starts_with("HTTP/1.1 403 ")) << "the same link a second time";
    // Another cookie is sent first, so the server has to pick its own out of the list and cannot
    // rely on the header starting with it.
    auto withCookie = [&](const std::string& target, const std::string& value) {
        WebTestClient client(port);
        client.write("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nCookie: other=1; " + value +
                     "\r\n\r\n");
        EXPECT_TRUE(client.readToEnd());
        return client.text();
    };
    EXPECT_TRUE(withCookie(ticketPath, "obrisk_viewer=" + std::string(64, '0')).starts_with("HTTP/1.1 403 "));
    // A second link is made just to get another valid ticket. Skipping the prefix and the 3
    // characters of /s/ leaves its 64 characters, and the first ticket's cookie must not open that
    // path.
    EXPECT_TRUE(
        withCookie("/s/" + server->oneShotLink(port).substr(prefix.size() + 3, 64) + "/page.css", cookie)
            .starts_with("HTTP/1.1 403 "))
        << "a cookie opens its own ticket's path only";
    const auto again = withCookie(ticketPath, cookie);
    EXPECT_TRUE(again.starts_with("HTTP/1.1 200 OK")) << again;
    // A load that already has the cookie gets no new one, so the cookie kept from the first load
    // goes on working for the file and the socket below.
    EXPECT_EQ(again.find("Set-Cookie"), std::string::npos);
    EXPECT_TRUE(withCookie(ticketPath + "page.js", cookie).starts_with("HTTP/1.1 200 OK"));

    WebTestClient socket(port);
    socket.write("GET " + ticketPath + "ws HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
                 "\r\nCookie: " + cookie +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(socket.readUntil("\r\n\r\n"));
    EXPECT_TRUE(socket.text().starts_with("HTTP/1.1 101 ")) << socket.text();
    // The token's own link is as it was.
    EXPECT_TRUE(get(path("")).starts_with("HTTP/1.1 200 OK"));
}

TEST_F(WebServerTest, AnswersASplitHeadOnceWholeAndAnOversizedOneAt400) {
    WebTestClient split(port);
    split.write("GET " + path("page.css") + " HTTP/1.1\r\nHo");
    // The pause gives the server time to read the first part alone. The break falls inside the
    // name of the Host header, so an answer given too early would be built on an incomplete head.
    std::this_thread::sleep_for(20ms);
    split.write("st: " + host() + "\r\n\r\n");
    ASSERT_TRUE(split.readToEnd());
    EXPECT_TRUE(split.text().starts_with("HTTP/1.1 200 OK"));
    EXPECT_NE(split.text().find("text/css"), std::string::npos);

    WebTestClient flood(port);
    // One byte more than 8 KiB (8192) and without a line break, so the server has to refuse by
    // size; waiting for the end of the head would never finish.
    flood.write(std::string(8193, 'a'));
    ASSERT_TRUE(flood.readToEnd());
    EXPECT_TRUE(flood.text().starts_with("HTTP/1.1 400 Bad Request"));
}

TEST_F(WebServerTest, SilentClientsAreDroppedAfterFiveSecondsButSocketsStay) {
    WebTestClient silent(port);
    auto socket = openSocket();
    // Both connections must be accepted before the clock moves, or the silent one's five seconds
    // would start too late. The first count covers every open connection, the second only
    // WebSockets.
    waitFor([&] { return server->counts().first == 2; });
    // 4999 ms leaves both connections open and 1 ms more makes the full 5000, which pins the limit
    // exactly.
    clock.advance(4999ms);
    EXPECT_EQ(server->counts().first, 2u);
    clock.advance(1ms);
    ASSERT_TRUE(silent.readToEnd());
    EXPECT_TRUE(silent.text().empty()) << "no reply of any kind";
    waitFor([&] { return server->counts().first == 1; });
    socket->writeBytes(WebTestClient::masked(0x81, "still here"));
    waitFor([&] {
        std::lock_guard guard(viewers.lock);
        return viewers.texts.size() == 1;
    });
}

TEST_F(WebServerTest, AFailedAcceptPausesOnTheClockAndThenTakesTheWaitingPage) {
    // Every descriptor number but one is taken: the page's socket gets it, the server's accept
    // finds none and pauses instead of trying again at once, for ever.
    testing::ScarceDescriptors scarce(1, clock);
    // The system completes the connection from the listening queue, so the client counts as
    // connected although the server has not accepted it yet.
    WebTestClient waiting(port);
    ASSERT_TRUE(waiting.connected());
    // The one sleeper on the clock is the server's pause, which shows that the accept has failed.
    // Only then may the descriptors be given back, or the accept could succeed and there would be
    // no pause to test.
    waitFor([&] { return clock.sleeperCount() == 1; });
    scarce.release();
    // 99 ms keeps the pause going and 1 ms more ends it at 100, when the descriptors are already
    // free and the waiting connection can be taken.
    clock.advance(99ms);
    EXPECT_EQ(server->counts().first, 0u) << "nothing accepted during the pause";
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1ms);
    waiting.write("GET " + path("page.css") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_TRUE(waiting.readToEnd());
    EXPECT_TRUE(waiting.text().starts_with("HTTP/1.1 200 OK")) << waiting.text();
}

TEST_F(WebServerTest, CarriesTextPingsAndClosesOnViolations) {
    // A ping in the same segment as the upgrade is answered right after the 101.
    auto client = openSocket(
        std::string_view(reinterpret_cast<const char*>(WebTestClient::masked(0x89, "hi").data()), 8));
    // The 8 bytes sent with the upgrade are the whole ping: 2 of header, 4 of mask and 2 of
    // payload. A server that dropped what follows the request head would never answer it.
    EXPECT_TRUE(client->text().starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
    // The handshake derives this value from the fixed key in upgradeRequest, so the two have to be
    // changed together.
    EXPECT_NE(client->text().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    auto pong = client->nextFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, test::WebTestFrame::Opcode::pong);
    EXPECT_EQ(std::string(pong->payload.begin(), pong->payload.end()), "hi");

    client->writeBytes(WebTestClient::masked(0x81, "{\"type\":\"ack\"}"));
    waitFor([&] {
        std::lock_guard guard(viewers.lock);
        return viewers.texts.size() == 1;
    });
    std::shared_ptr<WebConnection> connection;
    {
        std::lock_guard guard(viewers.lock);
        EXPECT_EQ(viewers.texts[0], "{\"type\":\"ack\"}");
        connection = viewers.connections.at(0);
    }
    // A payload above 125 bytes does not fit the short length field, so 300 makes the server write
    // the 16-bit length form.
    connection->sendText(std::string(300, 'x'));
    auto echoed = client->nextFrame();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->payload.size(), 300u);

    // Invalid UTF-8 in a text message ends the connection with a close frame.
    client->writeBytes(WebTestClient::masked(0x81, "\xC3"));
    // 0xC3 begins a two-byte character, and the message ends before the second byte.
    auto closing = client->nextFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, test::WebTestFrame::Opcode::close);
    EXPECT_TRUE(client->readToEnd());
    // The viewer has been told once and the server has let go of the connection, yet the test
    // still holds it. The two calls that follow must do nothing on it.
    waitFor([&] { return viewers.closed == 1 && server->counts() == std::pair<std::size_t, int>{0, 0}; });
    connection->close(); // harmless once ended
    connection->sendText("late");
}

TEST_F(WebServerTest, MessagesSentBeforeTheViewerIsReadyWaitForIt) {
    // Set before the socket opens, because make() looks at it when the connection arrives.
    viewers.late = true;
    auto client = openSocket();
    client->writeBytes(WebTestClient::masked(0x81, "{\"type\":\"subscribe\"}"));
    client->writeBytes(WebTestClient::masked(0x81, "{\"type\":\"ack\"}"));
    std::shared_ptr<WebConnection> connection;
    waitFor([&] {
        std::lock_guard guard(viewers.lock);
        return !viewers.connections.empty();
    });
    std::this_thread::sleep_for(50ms); // long enough for a server that reads at once to have read both
    {
        std::lock_guard guard(viewers.lock);
        connection = viewers.connections.at(0);
    }
    // Called after the lock is released, since the text handler takes it. Both messages must now
    // come, in the order they were sent.
    viewers.listen(*connection);
    waitFor([&] {
        std::lock_guard guard(viewers.lock);
        return viewers.texts.size() == 2;
    });
    std::lock_guard guard(viewers.lock);
    EXPECT_EQ(viewers.texts, (std::vector<std::string>{"{\"type\":\"subscribe\"}", "{\"type\":\"ack\"}"}));
}

TEST_F(WebServerTest, AdmitsFourSocketsAtOnce) {
    std::vector<std::unique_ptr<WebTestClient>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(openSocket());
        EXPECT_TRUE(open.back()->text().starts_with("HTTP/1.1 101"));
    }
    auto fifth = openSocket();
    // The fifth is refused with an HTTP reply instead of an upgrade, so it never becomes a
    // WebSocket and takes no place.
    EXPECT_TRUE(fifth->text().starts_with("HTTP/1.1 503 Service Unavailable"));
    open.front()->writeBytes(WebTestClient::masked(0x88, ""));
    EXPECT_TRUE(open.front()->readToEnd());
    // The place is freed on the server's thread, perhaps after the client has seen the end, so the
    // next attempt waits for the count to fall to 3.
    waitFor([&] { return server->counts().second == 3; });
    auto again = openSocket();
    EXPECT_TRUE(again->text().starts_with("HTTP/1.1 101"));
}

TEST_F(WebServerTest, StopClosesEverySocketWithACloseFrame) {
    auto first = openSocket();
    auto second = openSocket();
    waitFor([&] { return server->counts().second == 2; });
    server->stop();
    for (auto* client : {first.get(), second.get()}) {
        auto frame = client->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, test::WebTestFrame::Opcode::close);
        EXPECT_TRUE(client->readToEnd());
    }
    waitFor([&] { return viewers.closed == 2; });
    WebTestClient refused(port);
    // Two outcomes pass: the connection is refused, or it is taken and ended within two seconds.
    // Only one that stays open fails.
    EXPECT_FALSE(refused.connected() && !refused.readToEnd(2000ms));
}

TEST_F(WebServerTest, EndingTheServerClosesEveryPageAndTellsEveryViewerFirstWithinABound) {
    std::vector<std::unique_ptr<WebTestClient>> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(openSocket());
    }
    WebTestClient reading(port); // a page still sending its head
    reading.write("GET / HTTP/1.1\r\n");
    // Five connections, four of them WebSockets; the fifth is still sending its head. All must be
    // known to the server before it ends.
    waitFor([&] { return server->counts() == std::pair<std::size_t, int>{5, 4}; });
    std::vector<std::shared_ptr<WebConnection>> held;
    {
        std::lock_guard guard(viewers.lock);
        held = viewers.connections;
    }
    // The pages never answer the close frame; the end waits for them only so long.
    const auto before = std::chrono::steady_clock::now();
    // Nothing advances the virtual clock here, so the bound on the wait has to work in real time.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // Read at once, without waitFor: the viewers must have been told by the time the destructor
    // returns.
    EXPECT_EQ(viewers.closed, 4) << "every viewer heard before the loop ended";
    for (auto& page : pages) {
        auto frame = page->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, test::WebTestFrame::Opcode::close);
        EXPECT_TRUE(page->readToEnd());
    }
    EXPECT_TRUE(reading.readToEnd());
    // A stream that has not stopped yet finds its connection ended: nothing is queued any more.
    const std::vector<std::uint8_t> picture(200 * 1024, 7);
    // Each connection is handed 50 pictures of 204,800 bytes, about 10 MB. Its server is gone, so
    // these calls must return without needing the loop.
    for (auto& connection : held) {
        for (int i = 0; i < 50; ++i) {
            connection->sendBinary(picture);
        }
        connection->close();
    }
}

// The end's last resort: the loop is so busy (here: a page being made that waits on the test) that
// neither the pages' close nor the forced shut it is sent runs in time. The end gives up waiting,
// stops the loop, and the shut still queued runs in the end's final poll, when nothing it was
// handed may have gone with the scope that sent it.
TEST(WebServerEnd, AForcedShutTheBusyLoopNeverReachedRunsSafelyAtTheVeryEnd) {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    bool gaveUp = false;
    // The log message is the only sign the test gets that the end gave up. If its wording or
    // category changes in the server, this has to change too, or the wait below runs out.
    setLogSink([&](LogLevel, std::string_view category, std::string_view message) {
        if (category == "web" && message.find("still busy") != std::string_view::npos) {
            std::lock_guard guard(lock);
            gaveUp = true;
            changed.notify_all();
        }
    });
    struct SinkReset {
        // The sink refers to the locals above, so it must be removed before they go. Being
        // declared after them and before the server, this runs once the server has ended and while
        // they still exist.
        ~SinkReset() { setLogSink({}); }
    } reset;

    VirtualClock clock;
    Viewers viewers;
    auto server = std::make_unique<WebServer>(
        WebServer::Reach::loopback(),
        [&](std::string_view name) {
            // Blocks the server's loop inside the page request. The wait lets go of the lock
            // meanwhile, so the test and the log sink can take it.
            std::unique_lock guard(lock);
            holding = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
            return WebPage::file(name);
        },
        viewers.make(), &clock);
    const std::uint16_t port = server->start();
    WebTestClient page(port);
    page.write("GET /s/" + server->token() + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\n\r\n");
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 1min, [&] { return holding; })) << "the page is being made";
    }

    // The end runs on a thread of its own; the page is let go only once the end gave up on the loop.
    std::thread ending([&] { server.reset(); });
    {
        std::unique_lock guard(lock);
        // The result is kept and asserted only after the join. Leaving the test here would destroy
        // a thread that is still joinable, which ends the program, and the loop would stay
        // blocked.
        const bool said = changed.wait_for(guard, 1min, [&] { return gaveUp; });
        release = true;
        changed.notify_all();
        // The page maker needs this lock to come back from its wait, so joining with it held would
        // deadlock.
        guard.unlock();
        ending.join();
        ASSERT_TRUE(said) << "the end gave up waiting on the busy loop";
    }
    EXPECT_TRUE(page.readToEnd()) << "the page's socket is closed";
}

TEST(WebServerReach, NetworkServerTakesOnlyItsOwnAddressAsHost) {
    Viewers viewers;
    WebServer server(WebServer::Reach::network("127.0.0.1"), WebServer::defaultPages(), viewers.make());
    EXPECT_EQ(server.hosts(8080), std::set<std::string>{"127.0.0.1:8080"});
    WebServer shared(WebServer::Reach::network("10.1.2.3"), WebServer::defaultPages(), viewers.make());
    EXPECT_EQ(shared.link(81), "http://10.1.2.3:81/s/" + shared.token() + "/");
    EXPECT_NE(shared.token(), server.token());
}

} // namespace
} // namespace obrisk
