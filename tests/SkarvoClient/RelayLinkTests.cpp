// Relay links between an SDK and the stand-in hub, over real loopback sockets: what goes up and is
// recorded, what comes down, whom the relay refuses, and how a link ends.
#include "SkarvoClient/SkarvoRelay.h"

#include "BoundedWait.h"
#include "LoopbackPorts.h"
#include "OnPath.h"
#include "Runtime/Actor.h"
#include "SdkPeer.h"
#include "SpawnedChild.h"
#include "StandInHub.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    ExecutorPool pool{2};
    std::shared_ptr<NetworkStore> store = std::make_shared<NetworkStore>();
    std::unique_ptr<SkarvoRelay> relay;
    std::uint16_t port = 0;

    void start(std::uint16_t hubPort, SkarvoRelay::Configuration configuration = {}) {
        configuration.hubPort = hubPort;
        configuration.ports = testing::freePorts(1);
        relay = std::make_unique<SkarvoRelay>(pool.executor(), configuration, store);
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
                                      {.errorFile = std::string(folder) + "-stderr"});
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
