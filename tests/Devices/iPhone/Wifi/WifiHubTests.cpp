// The Wi-Fi hub over an in-memory secret store and a browser the test feeds: matching adverts to
// paired phones by tag, the bridge's pairing run by a stand-in script, forgetting, and route probes
// against real sockets on this machine.

#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/PairingOutput.h"
#include "Devices/iPhone/Wifi/WifiFailure.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Devices/iPhone/Wifi/WifiResolver.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"
#include "SecretStore/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Stands in for the network's service discovery: the test decides what is seen and when.
class FedBrowser : public AdvertBrowser {
public:
    struct Shared {
        int starts = 0;
        Handlers handlers;
    };
    explicit FedBrowser(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { }
    void start(Handlers handlers) override {
        ++shared_->starts;
        shared_->handlers = std::move(handlers);
    }

private:
    std::shared_ptr<Shared> shared_;
};

PairedPhone::Bytes key(std::uint8_t seed) {
    PairedPhone::Bytes irk(16);
    for (std::size_t i = 0; i < irk.size(); ++i) {
        irk[i] = static_cast<std::uint8_t>(seed + i);
    }
    return irk;
}

PairedPhone phone(std::string udid, std::string name, PairedPhone::Bytes irk) {
    return PairedPhone{.udid = std::move(udid),
                       .name = std::move(name),
                       .identifier = "pairing-id",
                       .hostName = "Anas-iPhone",
                       .record = {1, 2, 3},
                       .irk = std::move(irk),
                       .pairedAt = 7.5};
}

std::string tagText(const PairedPhone::Bytes& irk, std::string_view identifier) {
    const AuthTag::Tag tag = AuthTag::compute(irk, identifier);
    return text::base64(std::span<const std::uint8_t>(tag.data(), tag.size()));
}

ServiceAdvert advert(std::string service, std::string identifier, std::string tag, std::uint16_t port = 9) {
    return ServiceAdvert{.service = std::move(service),
                         .txt = {{"identifier", std::move(identifier)}, {"authTag", std::move(tag)}},
                         .address = "127.0.0.1",
                         .port = port,
                         .interface = "lo"};
}

WifiBeacon beaconOf(const ServiceAdvert& source) {
    return *WifiHub::beacon(source);
}

struct HubRun {
    HubRun() {
        char name[] = "/tmp/obrisk-wifi-hub.XXXXXX";
        folder = ::mkdtemp(name);
    }
    ~HubRun() {
        hub.reset();
        io.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    WifiHub& make(WifiHub::Options options = {}) {
        if (!options.bridge) {
            options.bridge = [this] { return std::optional<std::filesystem::path>(folder / "bridge"); };
        }
        hub = std::make_unique<WifiHub>(secrets, std::make_unique<FedBrowser>(browser), main, io.executor(),
                                        tools, std::move(options));
        return *hub;
    }
    // A stand-in bridge: `body` is the shell script's text after the shebang.
    void bridge(const std::string& body) {
        const auto path = folder / "bridge";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s));
        return future.get();
    }
    // The failure a pairing ends with; "paired" when it succeeds.
    std::string pairFailure(const std::string& udid = "U1") {
        try {
            run(hub->pair(udid, "Ana's iPhone"));
        } catch (const WifiFailure& failure) {
            return failure.message();
        }
        return "paired";
    }
    void feed(std::vector<ServiceAdvert> adverts) {
        browser->handlers.adverts(std::move(adverts));
        settle();
    }
    // Runs what the browser's handlers posted to the main thread: everything posted before a marker.
    // (A fixed slice of time ran nothing when the test's thread lost the processor for longer.)
    void settle() {
        bool reached = false;
        main.post([&reached] { reached = true; });
        EXPECT_TRUE(main.runUntil([&reached] { return reached; }, 10s));
    }

    std::filesystem::path folder;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FedBrowser::Shared> browser = std::make_shared<FedBrowser::Shared>();
    LoopMainExecutor main;
    ExecutorPool io{1};
    Tools tools{ToolPaths::forProcess()};
    std::unique_ptr<WifiHub> hub;
};

void store(MemorySecretStore& secrets, const PairedPhone& record) {
    const std::string json = record.toJSON().encoded();
    secrets.write(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), record.udid);
}

TEST(WifiHubMatching, AdvertsGoToTheFirstRecordWhoseKeyMakesTheirTag) {
    const PairedPhone ana = phone("A", "Ana", key(1));
    const PairedPhone ben = phone("B", "Ben", key(1)); // same key: Ana comes first
    const PairedPhone cid = phone("C", "Cid", key(40));
    PairedPhone shortKey = phone("S", "Short", key(1));
    shortKey.irk.resize(15);
    const auto anaTag = tagText(ana.irk, "id-a");

    struct Case {
        const char* what;
        std::vector<WifiBeacon> adverts;
        std::vector<PairedPhone> records;
        std::map<std::string, std::string> expected; // UDID -> service
    };
    const std::vector<Case> cases = {
        {"a tag made with another key is ignored",
         {beaconOf(advert("x", "id-a", tagText(key(9), "id-a")))},
         {ana, cid},
         {}},
        {"the first matching record wins",
         {beaconOf(advert("x", "id-a", anaTag))},
         {shortKey, ana, ben},
         {{"A", "x"}}},
        {"a later advert of the same phone replaces the earlier",
         {beaconOf(advert("x", "id-a", anaTag)), beaconOf(advert("y", "id-c", tagText(cid.irk, "id-c"))),
          beaconOf(advert("z", "id-a2", tagText(ana.irk, "id-a2")))},
         {ana, cid},
         {{"A", "z"}, {"C", "y"}}},
        {"a tag that is not base64 of 6 bytes never matches",
         {beaconOf(advert("x", "id-a", "not base64!")), beaconOf(advert("y", "id-a", anaTag + "AAAA"))},
         {ana},
         {}},
        {"the identifier is part of the tag", {beaconOf(advert("x", "other-id", anaTag))}, {ana}, {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> got;
        for (const auto& [udid, beacon] : WifiHub::match(c.adverts, c.records)) {
            got.emplace(udid, beacon.service);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }

    ServiceAdvert noTag = advert("x", "id", "tag");
    noTag.txt.erase("authTag");
    EXPECT_EQ(WifiHub::beacon(noTag), std::nullopt) << "an advert needs both keys";
}

TEST(WifiHub, BrowsingStartsOnceWhenSomethingIsPairedAndFollowsEachResult) {
    HubRun run;
    WifiHub& hub = run.make();
    EXPECT_TRUE(hub.reachablePhones().empty());
    EXPECT_EQ(run.browser->starts, 0) << "nothing paired: no browsing";

    const PairedPhone ana = phone("A", "Ana", key(1));
    store(*run.secrets, ana);
    WifiHub& again = run.make();
    EXPECT_TRUE(again.reachablePhones().empty());
    EXPECT_EQ(run.browser->starts, 1);
    again.start();
    EXPECT_EQ(run.browser->starts, 1) << "a second start changes nothing";

    EXPECT_EQ(again.permission.get(), LocalNetworkState::unknown);
    run.browser->handlers.ready();
    run.settle();
    EXPECT_EQ(again.permission.get(), LocalNetworkState::allowed);

    // Two adverts of one name in a result: the later is kept.
    run.feed({advert("x", "id-a", "stale"), advert("x", "id-a", tagText(ana.irk, "id-a")),
              advert("other", "id-o", tagText(key(7), "id-o"))});
    EXPECT_EQ(again.rawBeacons().size(), 2u);
    EXPECT_EQ(again.reachablePhones(), (std::map<std::string, std::string>{{"A", "Ana"}}));
    EXPECT_TRUE(again.isReachable("A"));

    run.feed({});
    EXPECT_TRUE(again.rawBeacons().empty());
    EXPECT_FALSE(again.isReachable("A")) << "an advert that left the network leaves the hub";
}

TEST(WifiHub, PairingStoresTheRecordAndRecognisesAnAdvertAlreadySeen) {
    HubRun run;
    const PairedPhone::Bytes irk = key(3);
    run.bridge("echo 'Waiting for the phone...'\n"
               "echo '{\"identifier\":\"pair-1\",\"name\":\"Anas-iPhone\",\"record\":\"0A0b0c\",\"irk\":\"" +
               text::hex(irk) + "\",\"extra\":1}'\necho");
    WifiHub& hub = run.make();
    hub.start(); // the guide browses before the bridge runs
    run.feed({advert("ana", "id-a", tagText(irk, "id-a"))});
    EXPECT_TRUE(hub.beacons.get().empty()) << "not paired yet";

    EXPECT_EQ(run.pairFailure("U1"), "paired");
    ASSERT_EQ(hub.phones.get().size(), 1u);
    const PairedPhone stored = hub.phones.get().front();
    EXPECT_EQ(stored.udid, "U1");
    EXPECT_EQ(stored.name, "Ana's iPhone");
    EXPECT_EQ(stored.hostName, "Anas-iPhone");
    EXPECT_EQ(stored.record, (PairedPhone::Bytes{0x0a, 0x0b, 0x0c}));
    EXPECT_EQ(stored.irk, irk);
    EXPECT_TRUE(hub.isReachable("U1")) << "recognised without a new browse result";

    // Pairing again replaces the one item.
    EXPECT_EQ(run.pairFailure("U1"), "paired");
    EXPECT_EQ(run.secrets->accounts(), std::vector<std::string>{"U1"});
}

TEST(WifiHub, PairingFailuresReadAsAdviceAndLeaveNothingBehind) {
    const std::string good = "echo '{\"identifier\":\"i\",\"name\":\"n\",\"record\":\"01\",\"irk\":\"" +
                             std::string(32, 'a') + "\"}'";
    struct Case {
        const char* what;
        std::string script;
        bool refuseWrites;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the bridge's own words", "echo 'the phone went away' >&2; exit 3", false, "the phone went away"},
        {"a reply that is not the record", "echo '{\"identifier\":\"i\"}'", false,
         "The iPhone's reply was not understood."},
        {"a store that refuses", good, true, WifiFailure(WifiFailure::Case::storage).message()},
        {"stopped at the limit it says so, whatever it printed", "echo 'the phone went away'; exec sleep 30",
         false,
         "Pairing did not finish in time.\nUnlock the iPhone, keep it connected, answer any prompt on it, "
         "then try "
         "again."},
    };
    for (const Case& c : cases) {
        HubRun run;
        run.bridge(c.script);
        run.secrets->refuseWrites = c.refuseWrites;
        run.make({.pairTimeout = 1500ms});
        EXPECT_EQ(run.pairFailure(), c.expected) << c.what;
        EXPECT_TRUE(run.hub->phones.get().empty()) << c.what;
        EXPECT_TRUE(run.secrets->entries().empty()) << c.what;
    }

    HubRun missing;
    missing.make({.bridge = [] { return std::optional<std::filesystem::path>(); }});
    EXPECT_EQ(missing.pairFailure(), WifiFailure(WifiFailure::Case::bridgeMissing).message());
}

// Opens a named pipe and closes it again without a byte: the other end's open returns (and a read
// on it sees the end). One with nobody at the other end fails at once and does nothing.
void touchPipe(const std::filesystem::path& pipe) {
    if (const int end = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); end >= 0) {
        ::close(end);
    }
}

// Quitting while a pairing runs: the hub goes while the bridge still waits on the phone, and the
// bridge ends afterwards. The pairing ends as a failure without touching the hub it outlived.
TEST(WifiHub, APairingThatOutlivesItsHubEndsWithoutIt) {
    HubRun run;
    const auto started = run.folder / "started";
    const auto phoneAnswer = run.folder / "answer";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(phoneAnswer.c_str(), 0600), 0);
    // The bridge tells it runs (its open of `started` waits for the test's), then waits until the
    // test opens the answer pipe, then prints a well-formed record.
    run.bridge(": > '" + started.string() + "'\nread line < '" + phoneAnswer.string() +
               "'\necho '{\"identifier\":\"i\",\"name\":\"n\",\"record\":\"01\",\"irk\":\"" +
               std::string(32, 'a') + "\"}'");
    bool running = false;
    boost::asio::post(run.io.executor(), [&] {
        if (const int end = ::open(started.c_str(), O_RDONLY); end >= 0) {
            ::close(end);
        }
        run.main.post([&running] { running = true; });
    });
    run.make();
    auto pairing = boost::asio::co_spawn(run.main.executor(), run.hub->pair("U1", "Ana's iPhone"),
                                         boost::asio::use_future);
    const bool bridgeRan = run.main.runUntil([&] { return running; }, 30s);
    if (!bridgeRan) {
        touchPipe(started); // frees the waiting pool thread
    }
    ASSERT_TRUE(bridgeRan);

    run.hub.reset();
    // Lets a bridge still waiting print its record and exit; one already stopped is not reached.
    touchPipe(phoneAnswer);
    ASSERT_TRUE(run.main.runUntil([&] { return pairing.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_THROW(pairing.get(), WifiFailure);
    EXPECT_TRUE(run.secrets->entries().empty()) << "nothing is stored for a hub that is gone";
}

TEST(WifiHub, ForgettingRemovesTheRecordOnlyWhenConfirmedAndTheStoreAgrees) {
    HubRun run;
    const PairedPhone ana = phone("A", "Ana", key(1));
    store(*run.secrets, ana);
    store(*run.secrets, phone("B", "Ben", key(20)));
    WifiHub& hub = run.make();
    hub.start();
    run.feed({advert("ana", "id", tagText(ana.irk, "id"))});
    ASSERT_TRUE(hub.isReachable("A"));

    hub.askToForget("nobody");
    EXPECT_EQ(hub.forgetting.get(), std::nullopt);
    hub.askToForget("A");
    hub.cancelForget();
    EXPECT_EQ(hub.phones.get().size(), 2u);

    hub.askToForget("A");
    run.secrets->refuseRemovals = true;
    EXPECT_FALSE(hub.confirmForget());
    EXPECT_EQ(hub.forgetting.get(), std::nullopt) << "the confirmation closes either way";
    EXPECT_TRUE(hub.isPaired("A"));

    run.secrets->refuseRemovals = false;
    hub.askToForget("A");
    run.secrets->remove("A"); // already gone from the store: removing it still succeeds
    EXPECT_TRUE(hub.confirmForget());
    EXPECT_FALSE(hub.isPaired("A"));
    EXPECT_FALSE(hub.isReachable("A")) << "its advert is no longer recognised";
    EXPECT_TRUE(hub.isPaired("B"));
}

TEST(WifiHub, RoutesProbeTheAdvertsAddressAndTakeTheFirstOutcome) {
    HubRun run;
    const PairedPhone ana = phone("A", "Ana", key(1));
    store(*run.secrets, ana);
    WifiHub& hub = run.make({.resolveTimeout = 3s});

    boost::asio::io_context listening;
    boost::asio::ip::tcp::acceptor acceptor(listening, {boost::asio::ip::address_v4::loopback(), 0});
    const std::uint16_t open = acceptor.local_endpoint().port();
    boost::asio::ip::tcp::acceptor closedSocket(listening, {boost::asio::ip::address_v4::loopback(), 0});
    const std::uint16_t refused = closedSocket.local_endpoint().port();
    closedSocket.close();

    EXPECT_EQ(run.run(hub.route("A")), std::nullopt) << "paired but not advertising";
    hub.start();
    run.feed({advert("ana", "id", tagText(ana.irk, "id"), open)});
    const auto route = run.run(hub.route("A"));
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->host, "127.0.0.1");
    EXPECT_EQ(route->port, open);
    EXPECT_EQ(route->hostName, ana.hostName);
    EXPECT_EQ(route->record, ana.record);
    EXPECT_EQ(run.run(hub.route("nobody")), std::nullopt);

    run.feed({advert("ana", "id", tagText(ana.irk, "id"), refused)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.run(hub.route("A")), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a refusal decides before the limit";
}

TEST(WifiResolver, AProbeThatNeverConnectsEndsAtTheLimitWithNothing) {
    // The pool goes first: a probe's cancelled connect can still be ending on it after the answer
    // came, holding on to the main executor the probe resumes on.
    LoopMainExecutor main;
    ExecutorPool io{1};
    // A documentation-only address: the connection never completes (or fails at once).
    const WifiEndpoint silent{.address = "192.0.2.1", .port = 9, .interface = std::nullopt};
    auto future = boost::asio::co_spawn(main.executor(), WifiResolver::resolve(io.executor(), silent, 300ms),
                                        boost::asio::use_future);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    auto invalid = boost::asio::co_spawn(
        main.executor(),
        WifiResolver::resolve(io.executor(), {.address = "not an address", .port = 1}, 300ms),
        boost::asio::use_future);
    ASSERT_TRUE(main.runUntil([&] { return invalid.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(invalid.get(), std::nullopt);
}

TEST(PairingOutput, TheLastNonEmptyLineIsTheRecord) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 100)) + 250ms;
    const std::string irk = "000102030405060708090A0B0C0D0E0F";
    const std::string line =
        "{\"identifier\":\"p\",\"name\":\"Host\",\"record\":\"ABcd\",\"irk\":\"" + irk + "\"}";
    const PairedPhone parsed =
        PairingOutput::parse("Connecting\nAsk the phone\n" + line + "\n\n", "U", "Ana", now);
    EXPECT_EQ(parsed.udid, "U");
    EXPECT_EQ(parsed.name, "Ana");
    EXPECT_EQ(parsed.identifier, "p");
    EXPECT_EQ(parsed.hostName, "Host");
    EXPECT_EQ(parsed.record, (PairedPhone::Bytes{0xab, 0xcd}));
    EXPECT_EQ(parsed.irk.size(), 16u);
    EXPECT_DOUBLE_EQ(parsed.pairedAt, 100.25);

    const auto withIrk = [](const std::string& value) {
        return "{\"identifier\":\"p\",\"name\":\"H\",\"record\":\"01\",\"irk\":\"" + value + "\"}";
    };
    for (const std::string& bad : {
             line + "\n   ",
             withIrk(std::string(30, 'a')),
             withIrk(std::string(34, 'a')),
             withIrk(std::string(31, 'a') + "g"),
             std::string("{\"identifier\":\"p\",\"name\":\"H\",\"record\":\"012\",\"irk\":\"" + irk + "\"}"),
             std::string("{\"identifier\":\"p\",\"name\":\"H\",\"record\":\"\",\"irk\":\"" + irk + "\"}"),
             std::string("{\"identifier\":\"p\",\"record\":\"01\",\"irk\":\"" + irk + "\"}"),
             std::string("[1]"),
             std::string(""),
         }) {
        try {
            PairingOutput::parse(bad, "U", "Ana", now);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const WifiFailure& failure) {
            EXPECT_EQ(failure.message(), "The iPhone's reply was not understood.") << bad;
        }
    }
}

} // namespace
} // namespace obrisk
