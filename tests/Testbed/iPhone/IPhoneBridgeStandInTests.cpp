// The testbed iPhone behind the stand-in bridge, driven over its pipes as the app drives it.
#include "BoundedWait.h"
#include "ChildOutput.h"
#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"
#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

extern char** environ;

namespace obrisk {
namespace {

namespace W = IPhoneBridgeWire;
using namespace std::chrono_literals;
using testing::SpawnedChild;

const std::string bridge = std::string(OBRISK_BIN_DIR) + "/obrisk-iphone-bridge";

struct TestbedIPhone {
    PrivateFolder home{"testbed-iphone"};

    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        std::vector<std::string> out;
        for (char** entry = environ; *entry; ++entry) {
            if (!std::string_view(*entry).starts_with("OBRISK_TESTBED_IPHONE_")) {
                out.emplace_back(*entry);
            }
        }
        out.push_back("OBRISK_TESTBED_IPHONE_HOME=" + home.path().string());
        out.push_back("OBRISK_TESTBED_IPHONE_STATUS_TIME=9:41"); // no new picture when a minute turns
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    testing::ChildResult run(const std::vector<std::string>& arguments) const {
        auto env = environment();
        return testing::runChild(bridge, arguments, {}, &env);
    }
    JSONValue route() const {
        auto listed = run({"--list"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        auto routes = JSONValue::parse(listed.out);
        return routes.asArray() && !routes.asArray()->empty() ? routes.asArray()->front() : JSONValue{};
    }
    std::string udid() const { return *route()["udid"]->asString(); }
    std::string systemUUID() const {
        std::ifstream in(home.path() / "record.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return *JSONValue::parse(text)["identifier"]->asString();
    }
};

// A stream run read as the app reads it: frames, events under the rising-generation rule, and the
// pictures they carry decoded.
struct StreamRun {
    SpawnedChild child;
    W::FrameReader reader;
    W::EventGate gate;
    std::vector<W::FrameEvent> events;
    std::vector<std::pair<PixelSize, bool>> pictures;
    IPhoneFrameDecoder decoder{
        [this](PixelSize visible, std::uint64_t, bool changed) { pictures.emplace_back(visible, changed); }};
    bool ended = false;

    StreamRun(const TestbedIPhone& phone, std::vector<std::string> arguments,
              std::vector<std::string> knobs = {})
        : child(bridge, std::move(arguments),
                {.environment = phone.environment(std::move(knobs)),
                 .input = true,
                 .output = true,
                 .error = true}) { }

    void send(const W::Bytes& bytes) {
        ASSERT_EQ(::write(child.input(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void tap(std::optional<W::Bytes> message) { send(*W::scoped(*message, gate.generation())); }

    // Reads until `done` holds or the time is up; false on timeout.
    template <typename Done>
    bool readUntil(Done done, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{child.output(), POLLIN, 0};
            if (left.count() <= 0 || ended) {
                return false;
            }
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::uint8_t buffer[65536];
            const ssize_t got = ::read(child.output(), buffer, sizeof buffer);
            if (got <= 0) {
                ended = true;
                continue;
            }
            for (const auto& frame : reader.feed({buffer, static_cast<std::size_t>(got)})) {
                if (frame.kind == static_cast<std::uint8_t>(W::FrameKind::video)) {
                    decoder.decode(frame.payload, gate.generation());
                } else if (auto event = W::FrameEvent::parse(frame.kind, frame.payload);
                           event && gate.accept(*event)) {
                    decoder.resetStream();
                    events.push_back(*event);
                }
            }
        }
        return true;
    }
    void stop() {
        send(AgentWire::shutdown());
        child.closeInput();
    }
};

TEST(TestbedIPhoneBridge, ListsThePhoneAndAnswersWhetherItIsIdle) {
    TestbedIPhone phone;
    const JSONValue route = phone.route();
    EXPECT_EQ(*route["link"]->asString(), "usb");
    EXPECT_EQ(route["ready"]->asBool(), true);
    EXPECT_EQ(route["udid"]->asString()->size(), 25u);
    EXPECT_EQ(phone.udid(), *route["udid"]->asString()); // the phone keeps its identity

    const auto idle =
        phone.run({"--native-status", "--udid", phone.udid(), "--system-uuid", phone.systemUUID()});
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_NE(idle.out.find("{\"idleConfirmed\":true}"), std::string::npos) << idle.out;
    EXPECT_NE(phone.run({"--native-status", "--udid", phone.udid(), "--system-uuid", "other"}).status, 0);

    {
        StreamRun stream(phone, {"--udid", phone.udid(), "--link", "auto"});
        ASSERT_TRUE(stream.readUntil([&] { return !stream.events.empty(); }));
        const auto busy =
            phone.run({"--native-status", "--udid", phone.udid(), "--system-uuid", phone.systemUUID()});
        EXPECT_NE(busy.out.find("{\"idleConfirmed\":false}"), std::string::npos) << busy.out;
        stream.stop();
        EXPECT_EQ(stream.child.wait(), 0);
    }

    std::ofstream(phone.home.path() / "unplugged") << "";
    EXPECT_EQ(phone.run({"--list"}).out, "[]\n");
}

TEST(TestbedIPhoneBridge, StreamsThePhoneAndTakesInputOfTheCurrentGenerationOnly) {
    TestbedIPhone phone;
    StreamRun stream(phone, {"--udid", phone.udid(), "--link", "auto"});
    ASSERT_TRUE(stream.readUntil([&] { return !stream.pictures.empty(); })) << stream.events.size();
    ASSERT_EQ(stream.events.size(), 1u);
    EXPECT_EQ(stream.events[0], (W::FrameEvent{W::FrameEvent::Kind::link, 1, "usb"}));
    EXPECT_EQ(stream.pictures[0].first, (PixelSize{1170, 2532})); // the padding is cropped
    auto screenshot = stream.decoder.screenshot();
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(screenshot->width, 1170);

    // The home screen stands still; a lock press aimed at an older stream is not delivered.
    stream.readUntil([] { return false; }, 500ms);
    const std::size_t still = stream.pictures.size();
    stream.send(*W::scoped(*W::button(HardwareButton::lock), 7));
    stream.readUntil([] { return false; }, 700ms);
    EXPECT_EQ(stream.pictures.size(), still);

    stream.tap(W::button(HardwareButton::lock));
    ASSERT_TRUE(
        stream.readUntil([&] { return stream.pictures.size() > still && stream.pictures.back().second; }));

    stream.stop();
    EXPECT_EQ(stream.child.wait(), 0);
}

TEST(TestbedIPhoneBridge, KnobsReconnectDropAndSetTheExitStatus) {
    TestbedIPhone phone;
    {
        StreamRun stream(phone, {"--udid", phone.udid(), "--link", "auto"},
                         {"OBRISK_TESTBED_IPHONE_RECONNECT_AFTER=1"});
        ASSERT_TRUE(stream.readUntil([&] { return stream.events.size() == 3 && !stream.pictures.empty(); }));
        using K = W::FrameEvent::Kind;
        EXPECT_EQ(stream.events[1], (W::FrameEvent{K::reconnecting, 2, ""}));
        EXPECT_EQ(stream.events[2], (W::FrameEvent{K::link, 3, "usb"}));
        stream.stop();
        EXPECT_EQ(stream.child.wait(), 0);
    }
    {
        // In seconds: a phone that stands still, drawing no more pictures, reconnects all the same.
        StreamRun stream(
            phone, {"--udid", phone.udid(), "--link", "auto"},
            {"OBRISK_TESTBED_IPHONE_RECONNECT_AFTER=1s", "OBRISK_TESTBED_IPHONE_RECONNECT_PAUSE_MS=10"});
        ASSERT_TRUE(stream.readUntil([&] { return stream.events.size() == 3; }));
        using K = W::FrameEvent::Kind;
        EXPECT_EQ(stream.events[1], (W::FrameEvent{K::reconnecting, 2, ""}));
        EXPECT_EQ(stream.events[2], (W::FrameEvent{K::link, 3, "usb"}));
        stream.stop();
        EXPECT_EQ(stream.child.wait(), 0);
    }
    {
        StreamRun stream(phone, {"--udid", phone.udid(), "--link", "auto"},
                         {"OBRISK_TESTBED_IPHONE_DROP_AFTER=1", "OBRISK_TESTBED_IPHONE_EXIT_STATUS=9"});
        EXPECT_FALSE(stream.readUntil([] { return false; }, 20s));
        EXPECT_TRUE(stream.ended);
        EXPECT_EQ(stream.reader.pending(), 0u);
        EXPECT_EQ(stream.child.wait(), 9);
    }
    {
        StreamRun stream(phone, {"--udid", "00008110-0000000000000000", "--link", "auto"});
        EXPECT_EQ(stream.child.wait(), 2);
    }
}

// The phone pairs over the cable, then is reached on its network side by a route header that
// carries the pairing: the stream starts only once the phone proved the pairing, and ends when the
// phone's network side goes.
TEST(TestbedIPhoneBridge, PairsOverTheCableAndStreamsOverWifiOnlyWithAProvedPairing) {
    TestbedIPhone phone;
    const std::string udid = phone.udid();
    auto env = phone.environment({"OBRISK_TESTBED_IPHONE_TRUST_MS=0"});
    auto declining =
        phone.environment({"OBRISK_TESTBED_IPHONE_TRUST_MS=0", "OBRISK_TESTBED_IPHONE_TRUST=decline"});
    const auto declined = testing::runChild(bridge, {"--pair-wifi", "--udid", udid}, {}, &declining);
    EXPECT_EQ(declined.status, 3);
    EXPECT_NE(declined.err.find("rejected"), std::string::npos) << declined.err;

    const auto paired = testing::runChild(bridge, {"--pair-wifi", "--udid", udid}, {}, &env);
    ASSERT_EQ(paired.status, 0) << paired.err;
    const std::string last = paired.out.substr(paired.out.rfind('\n', paired.out.size() - 2) + 1);
    const JSONValue answer = JSONValue::parse(last);
    EXPECT_EQ(answer["irk"]->asString()->size(), 32u) << last;
    EXPECT_FALSE(answer["identifier"]->asString()->empty());
    EXPECT_EQ(*answer["name"]->asString(), "Testbed-iPhone.local");
    const auto record = text::fromHex(*answer["record"]->asString());
    ASSERT_TRUE(record && !record->empty());

    SpawnedChild network(std::string(OBRISK_BIN_DIR) + "/testbed-iphone-network", {}, {.environment = env});
    std::optional<std::string> endpoint;
    ASSERT_TRUE(testing::eventually(
        [&] { return (endpoint = readWholeFile(phone.home.path() / "wifi-endpoint")).has_value(); }, 20s));
    const auto port = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->find(' ') + 1)));
    std::ofstream(phone.home.path() / "unplugged") << "";
    const auto listed = phone.run({"--list"});
    EXPECT_EQ(listed.out.find("\"usb\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"network\""), std::string::npos) << "off the cable only the network route";
    const auto cabled = phone.run({"--pair-wifi", "--udid", udid});
    EXPECT_NE(cabled.err.find("cable first"), std::string::npos) << cabled.err;

    {
        StreamRun stream(phone, {"--udid", udid, "--link", "auto", "--direct-stdin"});
        stream.send(*W::routeHeader({"127.0.0.1", port, "Testbed-iPhone.local", *record}));
        ASSERT_TRUE(stream.readUntil([&] { return !stream.pictures.empty(); })) << "streams over Wi-Fi";
        EXPECT_EQ(stream.events[0].link, "network");
        // The phone's network side goes: the stream ends rather than show a phone it can't reach.
        network.signal(SIGTERM);
        network.wait();
        EXPECT_EQ(stream.child.wait(), 4);
    }
    SpawnedChild again(std::string(OBRISK_BIN_DIR) + "/testbed-iphone-network", {}, {.environment = env});
    ASSERT_TRUE(testing::eventually(
        [&] { return (endpoint = readWholeFile(phone.home.path() / "wifi-endpoint")).has_value(); }, 20s));
    const auto now = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->find(' ') + 1)));
    struct Refused {
        W::Bytes record;
        std::uint16_t port;
    };
    // Another pairing at the phone, or the right one at a port nobody answers: nothing is shown.
    for (const Refused& refused : {Refused{{9, 9, 9}, now}, Refused{*record, 1}}) {
        StreamRun stream(phone, {"--udid", udid, "--link", "auto", "--direct-stdin"});
        stream.send(*W::routeHeader({"127.0.0.1", refused.port, "Testbed-iPhone.local", refused.record}));
        EXPECT_EQ(stream.child.wait(), 2) << refused.port;
        EXPECT_FALSE(stream.readUntil([&] { return !stream.events.empty(); }, 1s))
            << "no link before the proof";
    }

    {
        StreamRun stream(phone, {"--udid", udid, "--link", "auto", "--direct-stdin"});
        const std::string line = "direct 192.168.1.20 49152 My Phone 0\n";
        stream.send(W::Bytes(line.begin(), line.end()));
        EXPECT_EQ(stream.child.wait(), 2);
        std::string said;
        testing::readUntil(stream.child.error(), said, "route header", 5s);
        EXPECT_NE(said.find("route header"), std::string::npos) << said;
    }
}

// A TCP connection to an IPv4 address; -1 when refused.
int connectTCP(const std::string& address, std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// How many of `sockets` the peer closes within `limit` (zero: has closed by now); the closed ones are
// taken out.
std::size_t closedWithin(std::vector<int>& sockets, std::chrono::milliseconds limit) {
    std::size_t closed = 0;
    for (const auto end = std::chrono::steady_clock::now() + limit; !sockets.empty();) {
        const auto left = std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        std::vector<pollfd> entries;
        for (int socket : sockets) {
            entries.push_back({socket, POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), static_cast<int>(left.count())) <= 0) {
            break;
        }
        for (const pollfd& entry : entries) {
            char byte;
            if (entry.revents != 0 && ::recv(entry.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                ::close(entry.fd);
                std::erase(sockets, entry.fd);
                ++closed;
            }
        }
    }
    return closed;
}

// One of this machine's own IPv4 addresses off the loopback interface, if it has one.
std::optional<std::string> networkAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (ifaddrs* entry = all; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                        sizeof text);
            if (!std::string_view(text).starts_with("127.")) {
                found = text;
            }
        }
    }
    ::freeifaddrs(all);
    return found;
}

// The phone's network side is reached on loopback only, keeps a bounded number of computers, and
// lets go of any that has not proved its pairing within a few seconds: a host on the same network
// can neither reach it nor hold it, and a computer with the pairing still streams afterwards.
TEST(TestbedIPhoneBridge, TheNetworkSideServesLoopbackOnlyAndLetsSilentPeersGo) {
    TestbedIPhone phone;
    const std::string udid = phone.udid();
    auto env = phone.environment({"OBRISK_TESTBED_IPHONE_TRUST_MS=0"});
    const auto paired = testing::runChild(bridge, {"--pair-wifi", "--udid", udid}, {}, &env);
    ASSERT_EQ(paired.status, 0) << paired.err;
    const JSONValue answer =
        JSONValue::parse(paired.out.substr(paired.out.rfind('\n', paired.out.size() - 2) + 1));
    const auto record = text::fromHex(*answer["record"]->asString());
    ASSERT_TRUE(record);

    SpawnedChild network(std::string(OBRISK_BIN_DIR) + "/testbed-iphone-network", {}, {.environment = env});
    std::optional<std::string> endpoint;
    ASSERT_TRUE(testing::eventually(
        [&] { return (endpoint = readWholeFile(phone.home.path() / "wifi-endpoint")).has_value(); }, 20s));
    const auto port = static_cast<std::uint16_t>(std::stoi(endpoint->substr(endpoint->find(' ') + 1)));
    if (const auto address = networkAddress()) {
        const int outside = connectTCP(*address, port);
        EXPECT_EQ(outside, -1) << "served on " << *address;
        if (outside >= 0) {
            ::close(outside);
        }
    }

    // Peers that never say a word: past the cap they are closed as they come, before any of the
    // others, which are let go once their seconds to speak are over. Taken in the order they came,
    // the last ones are past the cap.
    std::vector<int> silent;
    const auto firstCame = std::chrono::steady_clock::now();
    for (int i = 0; i < 24; ++i) {
        const int peer = connectTCP("127.0.0.1", port);
        ASSERT_GE(peer, 0);
        silent.push_back(peer);
    }
    std::vector<int> pastCap(silent.begin() + 16, silent.end());
    silent.resize(16);
    EXPECT_EQ(closedWithin(pastCap, 10s), 8u) << "the peers past the cap";
    // The peers within the cap have three seconds each to speak, counted from when the phone took
    // them: until then none may be closed. A machine slow enough to have spent them by now has
    // nothing left to show here.
    const std::size_t closedEarly = closedWithin(silent, 0ms);
    if (std::chrono::steady_clock::now() - firstCame < 3s) {
        EXPECT_EQ(closedEarly, 0u) << "the peers within the cap are not closed at once";
    }
    EXPECT_EQ(closedEarly + closedWithin(silent, 10s), 16u) << "the silent peers are let go";
    for (int peer : pastCap) {
        ::close(peer);
    }
    for (int peer : silent) {
        ::close(peer);
    }

    StreamRun stream(phone, {"--udid", udid, "--link", "auto", "--direct-stdin"});
    stream.send(*W::routeHeader({"127.0.0.1", port, "Testbed-iPhone.local", *record}));
    ASSERT_TRUE(stream.readUntil([&] { return !stream.pictures.empty(); })) << "streams over Wi-Fi";
}

} // namespace
} // namespace obrisk
