#include "ControlServerFixture.h"
#include "ScarceDescriptors.h"
#include "SpawnedChild.h"

#include "BoundedWait.h"
#include "Runtime/Cancellation.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <linux/sockios.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace obrisk {
namespace {

using testing::frameHeader;
using testing::oneByteEach;
using testing::TestClient;
using ServerFailure = ControlServer::StartFailure;

class ControlServerTest : public testing::ControlServerFixture {
protected:
    ControlServerTest() {
        // Waits at the fixture's hold as "hold" does, but no cancellation ends it.
        core.on("stubborn", [this](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
            co_await hold.wait(CallContext::detached());
            co_return ControlReply{JSONValue::object({{"done", true}}), {}};
        });
    }

    // Closes the connections on a thread of its own, with 2 s of patience on the virtual clock.
    std::future<bool> closeAside() {
        return std::async(std::launch::async,
                          [this] { return server->closeConnections(std::chrono::seconds(2)); });
    }
};

// A request of exactly `size` bytes.
std::string paddedRequest(std::size_t size) {
    std::string request = R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"pad":""}})";
    request.insert(request.size() - 3, size - request.size(), 'x');
    return request;
}

TEST_F(ControlServerTest, RequestsAreReadUpToTheLimitAndOneByteMoreEndsTheClient) {
    start();
    {
        TestClient client(path);
        client.send(paddedRequest(1'048'576));
        EXPECT_EQ(*client.reply()["id"], JSONValue(1));
        // Announced one byte over: the server stops at the header, so only its start is sent.
        client.sendRaw(paddedRequest(1'048'577).insert(0, frameHeader(1'048'577, 0)).substr(0, 4096));
        EXPECT_TRUE(client.closedWithoutAByte());
    }
    for (auto announced : {frameHeader(2'000'000, 0), frameHeader(2, 1) + "{}x"}) {
        TestClient client(path);
        client.sendRaw(announced);
        EXPECT_TRUE(client.closedWithoutAByte());
    }
    TestClient truncated(path);
    truncated.sendRaw(frameHeader(50, 0) + "{\"id\":");
    ::shutdown(truncated.descriptor(), SHUT_WR);
    EXPECT_TRUE(truncated.closedWithoutAByte());
    waitForClientCount(0);
}

// Bytes the client sent that the server has not yet read.
int unreadByServer(int client) {
    int count = 0;
    EXPECT_EQ(::ioctl(client, SIOCOUTQ, &count), 0);
    return count;
}

TEST_F(ControlServerTest, RequestFramesAreTakenInOrderHoweverTheirBytesArrive) {
    auto framed = [](int id, std::size_t padding = 0) {
        std::string json = R"({"id":)" + std::to_string(id) +
                           R"(,"jsonrpc":"2.0","method":"echo","params":{"p":")" + std::string(padding, 'x') +
                           "\"}}";
        return frameHeader(std::uint32_t(json.size()), 0) + json;
    };
    const std::string one = framed(1);
    // Larger than a read takes at once, so it is gathered over several.
    const std::string large = framed(2, 200'000);
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // each read by the server before the next is sent
        std::vector<int> ids; // the replies, in order
    };
    std::vector<Case> cases = {
        {"three frames in one piece", {framed(1) + framed(2) + framed(3)}, {1, 2, 3}},
        {"inside the header", {one.substr(0, 3), one.substr(3)}, {1}},
        {"after the header", {one.substr(0, 8), one.substr(8)}, {1}},
        {"inside the JSON", {one.substr(0, 20), one.substr(20)}, {1}},
        {"byte by byte", oneByteEach(one), {1}},
        {"a frame with the next one's start", {one + framed(2).substr(0, 5), framed(2).substr(5)}, {1, 2}},
        {"a large frame in pieces, then a small one",
         {large.substr(0, 70'000), large.substr(70'000) + framed(3)},
         {2, 3}},
    };
    start();
    for (const auto& c : cases) {
        TestClient client(path);
        for (const auto& piece : c.pieces) {
            client.sendRaw(piece);
            while (unreadByServer(client.descriptor()) > 0) {
                std::this_thread::yield(); // until the server has read the piece
            }
        }
        for (int id : c.ids) {
            EXPECT_EQ(*client.reply()["id"], JSONValue(id)) << c.name;
        }
    }
}

// A client that sends its last request and shuts its side at once is still answered: the end of
// the stream may already be there when the server first reads it.
TEST_F(ControlServerTest, ARequestFollowedByTheEndOfTheStreamIsAnswered) {
    start();
    for (int round = 0; round < 20; ++round) {
        TestClient client(path);
        client.call(round, "echo");
        ::shutdown(client.descriptor(), SHUT_WR);
        EXPECT_EQ(*client.reply()["id"], JSONValue(round));
        EXPECT_TRUE(client.closedWithoutAByte());
    }
    waitForClientCount(0);
}

TEST_F(ControlServerTest, The65thClientIsClosedWithoutAByte) {
    start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<TestClient>(path));
        clients.back()->call(i, "echo"); // answered only once registered
        EXPECT_EQ(*clients.back()->reply()["id"], JSONValue(i));
    }
    EXPECT_EQ(server->clientCount(), 64u);
    TestClient extra(path);
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.closedWithoutAByte());

    clients.front()->close();
    waitForClientCount(63);
    TestClient next(path);
    next.call("next", "echo");
    EXPECT_EQ(*next.reply()["id"], JSONValue("next"));
}

TEST_F(ControlServerTest, ABurstOfConnectionsCannotPassTheLimitWhileRegistrationIsSlow) {
    testing::Hold admission;
    core.holdAdmissions(admission);
    start(Clock::live(), 2);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TestClient>(path));
    }
    admission.waitForWaiters(2);
    timeval patience{10, 0};
    for (int i = 2; i < 4; ++i) {
        ::setsockopt(clients[std::size_t(i)]->descriptor(), SOL_SOCKET, SO_RCVTIMEO, &patience,
                     sizeof patience);
    }
    // Neither of the first two is registered yet, and still the other two are over the limit.
    EXPECT_TRUE(clients[2]->closedWithoutAByte());
    EXPECT_TRUE(clients[3]->closedWithoutAByte());
    admission.release(2);
    for (int i = 0; i < 2; ++i) {
        clients[std::size_t(i)]->call(i, "echo");
        EXPECT_EQ(*clients[std::size_t(i)]->reply()["id"], JSONValue(i));
    }
    EXPECT_EQ(server->clientCount(), 2u);
}

TEST_F(ControlServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
    // The fixture's clock: it outlives the server, whose accept loop may still be backing off on it.
    VirtualClock& clock = virtualClock;
    start(clock);
    {
        // A client served and gone before descriptors run out.
        TestClient first(path);
        first.call(0, "echo");
        EXPECT_EQ(*first.reply()["id"], JSONValue(0));
    }
    // Its connection has gone too before descriptors run out.
    for (int wait = 0; server->connectionCount() != 0 && wait < 10000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server->connectionCount(), 0u);
    // Every descriptor number but one is taken: the client's socket gets it, the server's accept
    // finds none.
    testing::ScarceDescriptors scarce(1, clock);
    TestClient waiting(path);
    clock.waitForSleepers(1); // the accept loop backs off
    scarce.release();
    ASSERT_TRUE(waiting.connected());
    timeval patience{10, 0};
    ::setsockopt(waiting.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    clock.advance(std::chrono::milliseconds(100));
    waiting.call(1, "echo");
    EXPECT_EQ(*waiting.reply()["id"], JSONValue(1));
    auto events = core.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "add 2"), events.end())
        << "the waiting client is served";
}

TEST_F(ControlServerTest, AProcessOfAnotherUserIsClosedWithoutAByte) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    start();
    // Let the other user reach the socket, so that only the peer check stands in the way.
    ::chmod(folder.path().c_str(), 0711);
    ::chmod(path.c_str(), 0666);
    auto probe = testing::runChild("/usr/bin/setpriv",
                                   {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    std::string(OBRISK_BIN_DIR) + "/control_test_app", "--probe", path});
    EXPECT_EQ(probe.out, "0\n") << probe.err;
    EXPECT_EQ(server->clientCount(), 0u);
    auto events = core.events();
    EXPECT_TRUE(events.empty()) << "the core never hears of a refused client";

    // The same probe as this user is served (and then leaves).
    TestClient mine(path);
    mine.call(1, "echo");
    EXPECT_EQ(*mine.reply()["id"], JSONValue(1));
}

TEST_F(ControlServerTest, StopRemovesTheSocketAndLeavesServedClientsAlone) {
    start();
    TestClient client(path);
    client.call(1, "echo");
    client.reply();
    server->stop();
    server->stop();
    struct stat info;
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
    EXPECT_FALSE(TestClient(path).connected());
    client.call(2, "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue(2));
}

// The app quitting while a client's calls run: a call that comes once closing has begun is refused
// as the app quitting, the calls in flight are cancelled (and answered as the app quitting), and the
// connection closes behind the reply of the last one to end, however long that takes within the
// patience.
TEST_F(ControlServerTest, ClosingRefusesNewCallsCancelsThoseInFlightAndClosesBehindTheirReplies) {
    start(virtualClock);
    TestClient client(path);
    client.call(1, "stubborn");
    client.call(2, "hold");
    hold.waitForWaiters(2);
    auto closing = closeAside();
    core.waitForEvent("failed 1 hold cancelled");
    client.call(3, "echo");
    // The cancelled call's reply and the refusal, in either order: the cancellation may reach the
    // core before the call's reply is written.
    std::map<std::string, std::string> replies;
    for (int i = 0; i < 2; ++i) {
        auto frame = client.frame();
        replies[JSONValue::parse(frame.json)["id"]->encoded()] = frame.json;
    }
    EXPECT_NE(replies["2"].find(R"("message":"Obrisk Devices is quitting.")"), std::string::npos)
        << replies["2"];
    EXPECT_EQ(
        replies["3"],
        R"({"error":{"code":-32002,"data":{"kind":"unavailable"},"message":"Obrisk Devices is quitting."},"id":3,"jsonrpc":"2.0"})");
    EXPECT_FALSE(TestClient(path).connected()) << "nobody new is let in";

    hold.release();
    auto last = client.reply();
    EXPECT_EQ(*last["id"], JSONValue(1));
    EXPECT_EQ(*last["result"], JSONValue::object({{"done", true}}));
    EXPECT_TRUE(client.closedWithoutAByte());
    EXPECT_TRUE(testing::settled(std::move(closing), "closing the connections"));
    auto events = core.events();
    EXPECT_EQ(events.back(), "remove 1");
    EXPECT_EQ(std::count(events.begin(), events.end(), "call 1 echo"), 0) << "a refused call never runs";
    EXPECT_EQ(server->connectionCount(), 0u);
}

// As the app begins to quit, before its devices go: the calls in flight end at once, answered as the
// app quitting, and every later call is refused so, a new client's too; the connections stay open
// (replies still reach them) until closing ends them.
TEST_F(ControlServerTest, RefusingCallsEndsThoseInFlightAndKeepsTheConnectionsOpen) {
    start(virtualClock);
    TestClient client(path);
    client.call(1, "hold");
    hold.waitForWaiters(1);
    server->refuseCalls();
    const std::string quitting = R"("message":"Obrisk Devices is quitting.")";
    auto ended = client.frame();
    EXPECT_EQ(*JSONValue::parse(ended.json)["id"], JSONValue(1));
    EXPECT_NE(ended.json.find(quitting), std::string::npos) << ended.json;
    client.call(2, "echo");
    auto refused = client.frame();
    EXPECT_NE(refused.json.find(quitting), std::string::npos) << refused.json;
    TestClient later(path);
    ASSERT_TRUE(later.connected()) << "the socket still takes clients";
    later.call(1, "echo");
    auto laterRefused = later.frame();
    EXPECT_NE(laterRefused.json.find(quitting), std::string::npos) << laterRefused.json;
    EXPECT_EQ(server->connectionCount(), 2u) << "both stay connected";

    auto closing = closeAside();
    EXPECT_TRUE(client.closedWithoutAByte());
    EXPECT_TRUE(later.closedWithoutAByte());
    EXPECT_TRUE(testing::settled(std::move(closing), "closing the connections"));
    auto events = core.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) {
                                return e.find(" echo") != std::string::npos && e.starts_with("call");
                            }),
              0)
        << "a refused call never runs";
}

// Closing waits for no client for ever: one that takes no replies loses them once the patience has
// run out, and a call that ignores its cancellation is left behind once it has run out twice, with
// the core it calls: the server and everyone else may let the core go meanwhile.
TEST_F(ControlServerTest, ClosingGivesUpOnAClientThatTakesNoRepliesAndOnACallThatNeverEnds) {
    std::string picture(8 << 20, 'p');
    core.on("big", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        co_return ControlReply{JSONValue(JSONObject{}), picture};
    });
    start(virtualClock);
    TestClient silent(path);
    silent.call(1, "big");
    core.waitForEvent("done 1 big");
    TestClient stuck(path);
    stuck.call(1, "stubborn");
    hold.waitForWaiters(1);

    auto closing = closeAside();
    virtualClock.waitForSleepers(1);
    virtualClock.advance(std::chrono::seconds(2));
    // The silent client's socket is shut: its reply breaks off, and its connection ends.
    waitForClientCount(1);
    virtualClock.waitForSleepers(1);
    virtualClock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(testing::settled(std::move(closing), "closing the connections")) << "it says it gave up";
    EXPECT_EQ(server->clientCount(), 1u) << "the stuck call's connection is left behind";
    auto broken = silent.read();
    EXPECT_TRUE(std::holds_alternative<ControlFrame::ReadFailure>(broken));
    EXPECT_TRUE(stuck.closedWithoutAByte());

    // What was left behind ends on its own time, after the server and its other owner have gone.
    server.reset();
    std::weak_ptr<testing::ScriptedControlCore> held = shared;
    shared.reset();
    ASSERT_FALSE(held.expired()) << "the call left behind holds the core it reaches";
    std::shared_ptr<testing::ScriptedControlCore> reading = held.lock(); // the test's own, to read the events
    hold.release();
    reading->waitForEvent("remove 2");
}

TEST_F(ControlServerTest, ASecondServerOnTheSamePathLeavesTheFirstServing) {
    start();
    ControlServer second(path, shared, 64, pool.executor(), Clock::live());
    auto failure = second.start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ServerFailure::Kind::alreadyRunning);
    TestClient client(path);
    client.call(1, "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue(1));
}

} // namespace
} // namespace obrisk
