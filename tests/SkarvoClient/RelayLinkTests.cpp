// Relay links between an SDK and the stand-in hub, over real loopback sockets: what goes up and is
// recorded, what comes down, whom the relay refuses, and how a link ends.
#include "SkarvoClient/SkarvoRelay.h"

#include "BoundedWait.h"
#include "ChildOutput.h"
#include "LoopbackPorts.h"
#include "OnPath.h"
#include "Runtime/Actor.h"
#include "ScarceDescriptors.h"
#include "SdkPeer.h"
#include "SpawnedChild.h"
#include "StandInHub.h"

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::SdkPeer;
using testing::StandInHub;
using Kind = RelayEvent::Kind;

std::string hello(const std::string& app) {
    return R"({"type":"runtime.hello","payload":{"role":"runtime","app":{)" + app + "}}}";
}
std::string request(const std::string& id) {
    return R"({"type":"request","payload":{"id":")" + id +
           R"(","url":"https://api.example.com/v1","method":"GET","startTime":1.5}})";
}

struct RelayLinks : ::testing::Test {
    // For a test that chooses the time: it outlives the pool, whose links read it to the end.
    VirtualClock virtualClock;
    ExecutorPool pool{2};
    std::shared_ptr<NetworkStore> store = std::make_shared<NetworkStore>();
    std::unique_ptr<SkarvoRelay> relay;
    std::uint16_t port = 0;

    void start(std::uint16_t hubPort, SkarvoRelay::Configuration configuration = {},
               Clock& clock = Clock::live()) {
        configuration.hubPort = hubPort;
        configuration.ports = testing::freePorts(1);
        relay = std::make_unique<SkarvoRelay>(pool.executor(), configuration, store, clock);
        port = testing::settled(submitTo(pool.executor(), relay->start()), "start");
    }
    void TearDown() override {
        if (relay) {
            testing::settled(submitTo(pool.executor(), relay->stop()), "stop");
        }
    }
    RelayEvent next() {
        auto event = relay->events().waitNext(10s);
        if (!event) {
            throw std::runtime_error("no event within 10 s");
        }
        return *event;
    }
    std::vector<std::string> storedIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : store->rows().rows) {
            ids.push_back(row.id);
        }
        return ids;
    }
};

TEST_F(RelayLinks, HelloWelcomeAndRequestsPassAndRequestsAreStored) {
    StandInHub hub("hub");
    start(hub.port(), SkarvoRelay::Configuration("android"));
    SdkPeer sdk(port);
    ASSERT_FALSE(sdk.error()) << sdk.error().message();
    const RelayEvent opened = next();
    ASSERT_EQ(opened.kind, Kind::opened);
    EXPECT_TRUE(hub.printed("CONNECT")) << "the link's own connection up to the hub";
    EXPECT_NE(hub.printed().find("X-Skarvo-Relay"), std::string::npos) << hub.printed();

    const std::string greeting =
        hello(R"("bundleId":"com.example.shop","platform":"android","isSimulator":false)");
    ASSERT_TRUE(sdk.send(greeting));
    const RelayEvent identified = next();
    EXPECT_EQ(identified.kind, Kind::identified);
    EXPECT_EQ(identified.link, opened.link);
    EXPECT_EQ(identified.identity->bundleID, "com.example.shop");
    EXPECT_EQ(sdk.read(), R"({"type": "runtime.welcome", "payload": {}})") << "the hub's answer comes down";
    EXPECT_TRUE(hub.printed("FRAME " + greeting + "\n")) << "frames go up byte for byte";

    ASSERT_TRUE(sdk.send(request("r1")));
    EXPECT_TRUE(hub.printed("FRAME " + request("r1") + "\n"));
    EXPECT_EQ(storedIDs(), std::vector<std::string>{"r1"});
    EXPECT_EQ(store->record("r1")->appID, "com.example.shop");
    // A frame's time is taken once its write has ended, which may be after the hub printed it.
    EXPECT_TRUE(testing::eventually([&] { return relay->latency().summary().count == 2; }))
        << "one time per forwarded frame";

    // A binary frame is ignored, a second hello dropped, and the link reads on.
    ASSERT_TRUE(sdk.send("\x01\x02", true));
    ASSERT_TRUE(sdk.send(hello(R"("bundleId":"com.other")")));
    ASSERT_TRUE(sdk.send(request("r2")));
    EXPECT_TRUE(hub.printed("FRAME " + request("r2") + "\n"));
    EXPECT_EQ(hub.printed().find("BINARY"), std::string::npos);
    EXPECT_EQ(hub.printed().find("com.other"), std::string::npos);
    EXPECT_EQ(store->record("r2")->appID, "com.example.shop") << "the first identity stays";

    // Downward: a replayed request is held back, the hub's control request passes.
    ASSERT_TRUE(hub.command("SEND " + request("replayed")));
    ASSERT_TRUE(hub.command(R"(SEND {"type":"control.request","payload":{"n":1}})"));
    EXPECT_EQ(sdk.read(), R"({"type":"control.request","payload":{"n":1}})");

    sdk.drop();
    EXPECT_EQ(next(), RelayEvent::closed(opened.link));
    EXPECT_EQ(relay->events().waitNext(100ms), std::nullopt) << "closed once";
}

TEST_F(RelayLinks, WhatFollowsAHelloWaitsForTheHubsWelcome) {
    StandInHub hub("held");
    start(hub.port());
    SdkPeer sdk(port);
    ASSERT_EQ(next().kind, Kind::opened);
    const std::string greeting = hello(R"("bundleId":"com.example.shop")");
    ASSERT_TRUE(sdk.send(request("r0")));
    ASSERT_TRUE(sdk.send(greeting));
    ASSERT_TRUE(sdk.send(request("r1")));
    EXPECT_TRUE(hub.printed("FRAME " + request("r0") + "\n")) << "before a hello nothing waits";
    EXPECT_TRUE(hub.printed("FRAME " + greeting + "\n")) << "the hello itself goes up";
    ASSERT_TRUE(testing::eventually([&] { return store->record("r1").has_value(); }))
        << "r1 was read and stored";
    EXPECT_FALSE(hub.printed("FRAME " + request("r1"), 300ms)) << "held back until the welcome";

    const std::size_t beforeWelcome = hub.printed().size();
    ASSERT_TRUE(hub.command(R"(SEND {"type":"runtime.welcome","payload":{}})"));
    EXPECT_EQ(sdk.read(), R"({"type":"runtime.welcome","payload":{}})");
    EXPECT_TRUE(hub.printed("FRAME " + request("r1") + "\n"));
    EXPECT_GE(hub.printed().find("FRAME " + request("r1")), beforeWelcome) << "it went up after the welcome";
    ASSERT_TRUE(sdk.send(request("r2")));
    EXPECT_TRUE(hub.printed("FRAME " + request("r2") + "\n")) << "after the welcome frames pass at once";
}

TEST_F(RelayLinks, TheHubClosingEndsTheLink) {
    StandInHub hub("hub");
    start(hub.port());
    SdkPeer sdk(port);
    const RelayEvent opened = next();
    ASSERT_EQ(opened.kind, Kind::opened);
    ASSERT_TRUE(hub.command("CLOSE"));
    EXPECT_EQ(next(), RelayEvent::closed(opened.link));
    EXPECT_EQ(sdk.read(), std::nullopt);
}

TEST_F(RelayLinks, AHubThatIsDownFailsTheLinkBeforeAnythingIsRead) {
    // Held, but listening nowhere: every connection to it is refused.
    const testing::TakenPorts nothing = testing::TakenPorts::run(1, false);
    start(nothing.range().first);
    SdkPeer sdk(port);
    ASSERT_FALSE(sdk.error());
    sdk.send(request("early"));
    const RelayEvent failed = next();
    EXPECT_EQ(failed.kind, Kind::hubFailed);
    EXPECT_FALSE(failed.text.empty());
    EXPECT_EQ(next().kind, Kind::closed);
    EXPECT_TRUE(storedIDs().empty());
}

// Requests whose upgrade must not reach the hub: a browser page's (any spelling of Origin) and one
// that comes from a relay itself.
TEST_F(RelayLinks, RefusedUpgradesNeverReachTheHub) {
    StandInHub hub("hub");
    start(hub.port());
    const std::vector<SdkPeer::Headers> refused{
        {{"Origin", "http://example.com"}},
        {{"ORIGIN", "null"}},
    };
    for (const auto& headers : refused) {
        SdkPeer page(port, headers);
        EXPECT_TRUE(page.error()) << headers[0].first;
        EXPECT_EQ(next().kind, Kind::closed) << headers[0].first;
    }
    for (const std::string name : {"X-Skarvo-Relay", "x-skarvo-relay"}) {
        SdkPeer looped(port, {{name, "1"}});
        EXPECT_FALSE(looped.error()) << "the upgrade itself succeeds";
        EXPECT_EQ(next().kind, Kind::closed) << name;
        EXPECT_EQ(looped.read(), std::nullopt);
    }
    EXPECT_EQ(relay->events().waitNext(100ms), std::nullopt);
    EXPECT_FALSE(hub.printed("CONNECT", 200ms)) << hub.printed();
}

// A real browser page is refused too: headless Chromium opening a WebSocket to the relay.
TEST_F(RelayLinks, ABrowserPageIsRefused) {
    const std::string chromium = "/usr/bin/chromium";
    ASSERT_TRUE(std::filesystem::exists(chromium)) << "chromium is not installed";
    StandInHub hub("hub");
    start(hub.port());
    char folder[] = "/tmp/obrisk-relay-page-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string page =
        "data:text/html,<script>new WebSocket('ws://127.0.0.1:" + std::to_string(port) + "/')</script>";
    {
        testing::SpawnedChild browser(chromium,
                                      {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                       std::string("--user-data-dir=") + folder, page},
                                      {.environment = testing::chromiumEnvironment(folder),
                                       .errorFile = std::string(folder) + "-stderr"});
        EXPECT_EQ(next().kind, Kind::closed) << "the page's connection ends without a link to the hub";
    }
    EXPECT_FALSE(hub.printed("CONNECT", 200ms)) << hub.printed();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove(std::string(folder) + "-stderr", ignored);
}

TEST_F(RelayLinks, ARelayWhoseHubPortLeadsBackToItselfDoesNotLoop) {
    const PortRange ports = testing::freePorts(1);
    SkarvoRelay::Configuration configuration;
    configuration.hubPort = ports.first;
    configuration.ports = ports;
    relay = std::make_unique<SkarvoRelay>(pool.executor(), configuration, store);
    port = testing::settled(submitTo(pool.executor(), relay->start()), "start");
    SdkPeer sdk(port);
    std::vector<Kind> kinds;
    for (int i = 0; i < 3; ++i) {
        kinds.push_back(next().kind);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::opened, Kind::closed, Kind::closed}));
    EXPECT_EQ(relay->events().waitNext(100ms), std::nullopt) << "the looped link was the last";
}

struct IdentityCase {
    std::string what;
    std::optional<std::string> platform;
    std::optional<bool> simulator;
    bool required;
    std::string app; // the hello's app object, empty: no hello, a request first
    std::optional<std::string> refusal; // the identityRefused text, or accepted
};

TEST_F(RelayLinks, IdentitiesAreCheckedAgainstTheConfiguration) {
    const std::vector<IdentityCase> cases{
        {"matching", "ios", true, true, R"("bundleId":"b","platform":"ios","isSimulator":true)",
         std::nullopt},
        {"other platform", "ios", std::nullopt, false, R"("bundleId":"com.a","platform":"android")", "com.a"},
        {"case differs", "ios", std::nullopt, false, R"("bundleId":"com.a","platform":"iOS")", "com.a"},
        {"named by app name", "ios", std::nullopt, false, R"("name":"Shop","platform":"android")", "Shop"},
        {"nameless", "ios", std::nullopt, false, R"("platform":"android")", "A peer"},
        {"simulator unknown, lenient", std::nullopt, true, false, R"("bundleId":"b")", std::nullopt},
        {"simulator unknown, strict", std::nullopt, true, true, R"("bundleId":"b")", "b"},
        {"a device, not a simulator", std::nullopt, true, false, R"("bundleId":"b","isSimulator":false)",
         "b"},
        {"request before hello, strict", std::nullopt, std::nullopt, true, "", "An unidentified peer"},
    };
    StandInHub hub("hub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SkarvoRelay::Configuration configuration(c.platform);
        configuration.expectsSimulator = c.simulator;
        configuration.requiresMatchingIdentity = c.required;
        start(hub.port(), configuration);
        SdkPeer sdk(port);
        ASSERT_EQ(next().kind, Kind::opened);
        sdk.send(c.app.empty() ? request("before") : hello(c.app));
        const RelayEvent event = next();
        if (!c.refusal) {
            EXPECT_EQ(event.kind, Kind::identified);
        } else {
            EXPECT_EQ(event, RelayEvent::identityRefused(*c.refusal));
            EXPECT_EQ(next().kind, Kind::closed);
            EXPECT_EQ(sdk.read(), std::nullopt);
        }
        testing::settled(submitTo(pool.executor(), relay->stop()), "stop");
        relay.reset();
    }
    EXPECT_TRUE(storedIDs().empty()) << "a refused request is not stored";
    EXPECT_EQ(hub.printed().find("before"), std::string::npos) << "nor forwarded";
}

TEST_F(RelayLinks, WithoutARequiredIdentityRequestsBeforeAHelloPass) {
    StandInHub hub("hub");
    start(hub.port());
    SdkPeer sdk(port);
    ASSERT_EQ(next().kind, Kind::opened);
    sdk.send(request("anonymous"));
    EXPECT_TRUE(hub.printed("FRAME " + request("anonymous") + "\n"));
    EXPECT_EQ(store->record("anonymous")->appID, std::nullopt);
}

// Idle connections held while the process is out of descriptors: accepting pauses and goes on, the
// flood is let go (past the cap at once, the rest when their time to speak is up), and well-formed
// SDKs are served while the flood still holds its sockets.
TEST_F(RelayLinks, AFloodOfIdleConnectionsOutOfDescriptorsLeavesTheRelayServing) {
    StandInHub hub("hub");
    VirtualClock& clock = virtualClock;
    start(hub.port(), {}, clock);
    constexpr int flooding = 120;
    testing::SpawnedChild flood("/usr/bin/python3",
                                {std::string(OBRISK_SOURCE_DIR) + "/tests/SkarvoClient/peers/idle_flood.py",
                                 std::to_string(port), std::to_string(flooding)},
                                testing::SpawnedChild::Options{.input = true, .output = true});
    std::string said;
    {
        testing::ScarceDescriptors scarce(0, clock);
        ASSERT_EQ(::write(flood.input(), "go\n", 3), 3);
        ASSERT_TRUE(testing::readUntil(flood.output(), said, "CONNECTED", 30s)) << said;
        // The accept failed and accepting pauses (rather than ending).
        ASSERT_TRUE(testing::eventually([&] { return clock.sleeperCount() == 1; }, 10s));
    }
    clock.advance(100ms);
    ASSERT_TRUE(testing::readUntil(flood.output(), said, "SHED", 30s)) << said;
    for (int client = 0; client < 3; ++client) {
        SdkPeer sdk(port);
        ASSERT_FALSE(sdk.error()) << sdk.error().message();
        ASSERT_TRUE(sdk.send(hello(R"("bundleId":"com.example.shop")")));
        EXPECT_EQ(sdk.read(), R"({"type": "runtime.welcome", "payload": {}})") << "client " << client;
    }
}

// A hub that reads the first hello, welcomes it when told to and from then on reads nothing, for as
// long as it lives. Its receive buffer is small, so what it does not read backs up soon.
class StalledHub {
public:
    StalledHub() : acceptor_(io_), socket_(io_) {
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::address_v4::loopback(), 0);
        acceptor_.open(at.protocol());
        acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
        acceptor_.bind(at);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        serving_ = std::thread([this] { serve(); });
    }
    ~StalledHub() {
        welcome();
        release_.set_value();
        serving_.join();
    }
    std::uint16_t port() const { return port_; }
    void welcome() {
        if (!welcomed_.exchange(true)) {
            welcome_.set_value();
        }
    }

private:
    void serve() {
        boost::system::error_code error;
        acceptor_.accept(socket_.next_layer(), error);
        if (!error) {
            socket_.accept(error);
        }
        boost::beast::flat_buffer hello;
        if (!error) {
            socket_.read(hello, error);
        }
        welcome_.get_future().wait();
        if (!error) {
            socket_.text(true);
            socket_.write(boost::asio::buffer(std::string(R"({"type":"runtime.welcome","payload":{}})")),
                          error);
        }
        released_.wait();
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> welcomed_{false};
    std::promise<void> welcome_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::thread serving_;
};

// Frames held for the welcome are still being written to a hub that stopped reading when the
// runtime sends on: it is read no faster than the hub takes them.
TEST_F(RelayLinks, AfterTheWelcomeAStalledHubStopsTheRuntimeInsteadOfFillingTheRelay) {
    StalledHub hub;
    start(hub.port());
    SdkPeer sdk(port);
    ASSERT_EQ(next().kind, Kind::opened);
    ASSERT_TRUE(sdk.send(hello(R"("bundleId":"com.example.shop")")));
    ASSERT_EQ(next().kind, Kind::identified);
    const std::string span = R"({"type":"span","payload":{"x":")" + std::string(64 * 1024, 'a') + R"("}})";
    // Held until the welcome: more than the sockets up to the hub take in.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sdk.send(span));
    }
    hub.welcome();
    ASSERT_EQ(sdk.read(), R"({"type":"runtime.welcome","payload":{}})");

    // The runtime sends as fast as the relay takes its frames, up to 256 MiB.
    constexpr std::size_t ceiling = std::size_t{256} << 20;
    std::atomic<std::size_t> sent{0};
    std::thread runtime([&] {
        while (sent < ceiling && sdk.send(span)) {
            sent += span.size();
        }
    });
    // Taken for as long as it grows within a second.
    for (std::size_t seen = 0; sent < ceiling;) {
        std::this_thread::sleep_for(1s);
        if (sent == seen) {
            break;
        }
        seen = sent;
    }
    const std::size_t taken = sent;
    // The sockets' own buffers hold a few MiB; the relay holds at most a frame or two besides.
    EXPECT_LT(taken, std::size_t{48} << 20) << "the relay kept reading the runtime";
    testing::settled(submitTo(pool.executor(), relay->stop()), "stop");
    relay.reset();
    runtime.join();
}

// Two SDKs at once, one of them Node's ws client: two links, each with its own events in order.
TEST_F(RelayLinks, TwoPeersGetTwoLinks) {
    const std::string node = testing::onPath("node");
    ASSERT_FALSE(node.empty()) << "node is not installed";
    ASSERT_TRUE(std::filesystem::exists(std::string(OBRISK_SOURCE_DIR) + "/tests/node_modules/ws"))
        << "run npm ci --prefix tests (scripts/test does)";
    StandInHub hub("hub");
    start(hub.port());
    SdkPeer first(port);
    ASSERT_EQ(next().kind, Kind::opened);
    const auto result =
        testing::runChild(node, {std::string(OBRISK_SOURCE_DIR) + "/tests/SkarvoClient/peers/sdk.mjs",
                                 std::to_string(port), "n1"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("runtime.welcome"), std::string::npos) << result.out;
    EXPECT_TRUE(testing::eventually([&] { return store->record("n1").has_value(); }));
    EXPECT_EQ(store->record("n1")->appID, "com.node.sdk");

    std::map<UUID, std::vector<Kind>> perLink;
    for (int i = 0; i < 3; ++i) {
        const RelayEvent event = next();
        perLink[event.link].push_back(event.kind);
    }
    ASSERT_EQ(perLink.size(), 1U) << "the first link is still open";
    EXPECT_EQ(perLink.begin()->second, (std::vector<Kind>{Kind::opened, Kind::identified, Kind::closed}));
    first.send(request("f1"));
    EXPECT_TRUE(testing::eventually([&] { return store->record("f1").has_value(); }));
}

} // namespace
} // namespace obrisk
