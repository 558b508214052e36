#include "ControlServerFixture.h"

#include "BoundedWait.h"
#include "DeviceControl/Socket/ControlConnection.h"
#include "Runtime/HomeThread.h"

#include <atomic>
#include <future>
#include <optional>
#include <set>

#include <poll.h>
#include <sys/ioctl.h>

namespace obrisk {
namespace {

using testing::TestClient;

class ControlConnectionTest : public testing::ControlServerFixture { };

// A connection on one end of a socket pair and its client on the other. Its calls start in place, on
// this thread, as they do on a reading thread, so each request's reply is made when `take` returns.
struct PairedConnection {
    PairedConnection(std::shared_ptr<ControlCoreInterface> core, Executor calls, Clock& clock) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        server = ends[1];
        client.emplace(TestClient::Adopted{ends[0]});
        home.enter();
        connection.emplace(ends[1], std::move(core), home.startingHere(std::move(calls)), clock);
        connection->setClient(1);
    }
    // After the connection has finished.
    ~PairedConnection() { home.leave(); }

    int server = -1; // the connection's end
    HomeThread home;
    std::optional<TestClient> client;
    std::optional<ControlConnection> connection;
};

TEST_F(ControlConnectionTest, SuccessCarriesIdResultAndTimingInKeyOrder) {
    start();
    TestClient client(path);
    client.call(7, "echo", JSONValue::object({{"b", 1}, {"a", "x"}}));
    auto frame = client.frame();
    EXPECT_TRUE(frame.binary.empty());
    EXPECT_TRUE(
        frame.json.starts_with(R"({"id":7,"jsonrpc":"2.0","result":{"a":"x","b":1},"timing":{"deviceMs":)"))
        << frame.json;
    auto reply = JSONValue::parse(frame.json);
    const auto& timing = *reply["timing"]->asObject();
    ASSERT_EQ(timing.size(), 3u);
    for (const char* name : {"deviceMs", "queuedMs", "totalMs"}) {
        ASSERT_TRUE(timing.at(name).asDouble()) << name;
        EXPECT_GE(*timing.at(name).asDouble(), 0.0) << name;
    }

    client.call(8, "picture");
    frame = client.frame();
    EXPECT_EQ(frame.binary, std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(*JSONValue::parse(frame.json)["result"], JSONValue::object({{"format", "png"}}));
}

TEST_F(ControlConnectionTest, EveryKindOfIdComesBackAndErrorsCarryTiming) {
    start();
    TestClient client(path);
    for (const JSONValue& id :
         {JSONValue("abc"), JSONValue::object({{"k", JSONValue::array({1})}}), JSONValue(), JSONValue(2.5)}) {
        client.call(id, "echo");
        EXPECT_EQ(*client.reply()["id"], id) << id.encoded();
    }
    client.call(3, "fail");
    auto reply = client.reply();
    EXPECT_EQ(*reply["error"], JSONValue::object({{"code", -32005},
                                                  {"message", "No such device."},
                                                  {"data", JSONValue::object({{"kind", "notFound"}})}}));
    EXPECT_TRUE(reply["timing"]);
    EXPECT_FALSE(reply["result"]);

    client.call(4, "no_such_tool");
    EXPECT_EQ(*(*client.reply()["error"])["code"], JSONValue(-32601));
}

TEST_F(ControlConnectionTest, NotificationsAreRunButNeverAnswered) {
    start();
    TestClient client(path);
    client.notify("echo");
    client.notify("fail");
    client.notify("no_such_tool");
    client.call(1, "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue(1));
    core.waitForEvent("failed 1 no_such_tool unknownMethod");
    core.waitForEvent("failed 1 fail notFound");
    client.call(2, "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue(2)) << "nothing may have been written for the notifications";
}

TEST_F(ControlConnectionTest, NotJSONIsAnsweredThenTheClientIsDropped) {
    start();
    TestClient client(path);
    client.send("abc");
    EXPECT_EQ(
        client.frame().json,
        R"({"error":{"code":-32700,"data":{"kind":"protocol"},"message":"Not JSON."},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(std::get<ControlFrame::ReadFailure>(client.read()).kind,
              ControlFrame::ReadFailure::Kind::closed);
    core.waitForEvent("remove 1");
}

TEST_F(ControlConnectionTest, InvalidRequestsAreAnsweredAndTheConnectionGoesOn) {
    start();
    TestClient client(path);
    client.send("5");
    EXPECT_EQ(
        client.frame().json,
        R"({"error":{"code":-32600,"data":{"kind":"protocol"},"message":"Not a JSON-RPC 2.0 request."},"id":null,"jsonrpc":"2.0"})");
    struct Case {
        std::string request;
        JSONValue id;
    };
    for (const auto& c : std::vector<Case>{
             {R"([{"jsonrpc":"2.0","id":1,"method":"echo"}])", JSONValue()},
             {R"({"jsonrpc":2.0,"id":3,"method":"echo"})", JSONValue(3)},
             {R"({"jsonrpc":"2.0","id":"four"})", JSONValue("four")},
             {R"({"jsonrpc":"2.0","id":5,"method":6})", JSONValue(5)},
             {R"({"method":"echo"})", JSONValue()},
         }) {
        client.send(c.request);
        auto reply = client.reply();
        EXPECT_EQ(*reply["id"], c.id) << c.request;
        EXPECT_EQ(*(*reply["error"])["code"], JSONValue(-32600)) << c.request;
        EXPECT_FALSE(reply["timing"]) << c.request;
    }
    client.call(9, "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue(9));
    EXPECT_EQ(core.events().size(), 3u) << "no invalid request may reach the core";
}

TEST_F(ControlConnectionTest, RequestsAreReadAlikeHoweverTheyAreWritten) {
    start();
    TestClient client(path);
    struct Case {
        std::string request;
        JSONValue id;
        JSONValue result;
    };
    const JSONValue nested =
        JSONValue::object({{"a", JSONValue::array({1, JSONValue::object({{"b", nullptr}})})}});
    for (const auto& c : std::vector<Case>{
             // As clients write them: the members in any order.
             {R"({"id":12,"jsonrpc":"2.0","method":"echo","params":{"a":[1,{"b":null}]}})", 12, nested},
             {R"({"params":{"a":[1,{"b":null}]},"method":"echo","jsonrpc":"2.0","id":-3})", -3, nested},
             {R"({"jsonrpc":"2.0","method":"echo","id":0,"params":[]})", 0, JSONArray{}},
             {R"({"jsonrpc":"2.0","method":"echo","id":-0})", 0, JSONObject{}},
             {R"({"jsonrpc":"2.0","method":"echo","id":123456789012345678})", 123456789012345678,
              JSONObject{}},
             // Sorted and without white space, as this system's own clients write them, with
             // params of every kind.
             {R"({"id":7,"jsonrpc":"2.0","method":"echo","params":{"b":"x","a":-2,"c":true,"d":[1,{}]}})", 7,
              JSONValue::object(
                  {{"a", -2}, {"b", "x"}, {"c", true}, {"d", JSONValue::array({1, JSONObject{}})}})},
             {R"({"id":8,"jsonrpc":"2.0","method":"echo","params":{"k":1,"k":"two"}})", 8,
              JSONValue::object({{"k", "two"}})},
             {"{\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"n\":\"caf\\u00e9\","
              "\"\\u006b\":\"\xc3\xa9\"}}",
              9, JSONValue::object({{"n", "caf\xc3\xa9"}, {"k", "\xc3\xa9"}})},
             {R"({"id":10,"jsonrpc":"2.0","method":"echo","params":{"a": 1,"big":12345678901234567890}})", 10,
              JSONValue::object({{"a", 1}, {"big", 12345678901234567890.0}})},
             {R"({"id":11,"jsonrpc":"2.0","method":"echo","params":{}})", 11, JSONObject{}},
             {R"({"id":13,"jsonrpc":"2.0","method":"echo","params":"s"})", 13, "s"},
             {R"({"id":123456789012345678,"jsonrpc":"2.0","method":"echo"})", 123456789012345678,
              JSONObject{}},
             // Written otherwise.
             {R"({ "id" : 1 , "jsonrpc" : "2.0" , "method" : "echo" })", 1, JSONObject{}},
             {R"({"id":2,"jsonrpc":"2.0","method":"ech\u006f","params": [ true ] })", 2,
              JSONValue::array({true})},
             {R"({"id":1.5,"jsonrpc":"2.0","method":"echo"})", 1.5, JSONObject{}},
             {R"({"id":1e2,"jsonrpc":"2.0","method":"echo"})", 100.0, JSONObject{}},
             {R"({"id":12345678901234567890,"jsonrpc":"2.0","method":"echo"})", 12345678901234567890.0,
              JSONObject{}},
             {R"({"id":"s","jsonrpc":"2.0","method":"echo"})", "s", JSONObject{}},
             {R"({"id":1,"id":2,"jsonrpc":"2.0","method":"echo","params":1,"params":{"x":3}})", 2,
              JSONValue::object({{"x", 3}})},
             {R"({"id":4,"jsonrpc":"2.0","method":"echo","extra":{"y":[]}})", 4, JSONObject{}},
             {R"({"id": 5, "jsonrpc": "2.0", "method": "echo", "params": {"k": "v"}})", 5,
              JSONValue::object({{"k", "v"}})},
             {"\n{\"\\u0069d\":6,\"json\\u0072pc\":\"2.\\u0030\",\"method\":\"echo\"}\t", 6, JSONObject{}},
         }) {
        client.send(c.request);
        auto reply = client.reply();
        ASSERT_TRUE(reply["id"] && reply["result"]) << c.request << " -> " << reply.encoded();
        EXPECT_EQ(*reply["id"], c.id) << c.request;
        EXPECT_EQ(*reply["result"], c.result) << c.request;
    }

    // No JSON, however close to a request as clients write them: answered, then the client goes.
    for (std::string request : {
             R"({"id":01,"jsonrpc":"2.0","method":"echo"})",
             R"({"id":-,"jsonrpc":"2.0","method":"echo"})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo"} )"
             "x",
             R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"a":}})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"a":1})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"a":01}})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo","params":{"a":"x",}})",
             "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"echo\",\"params\":{\"a\":\"\xff\"}}",
             "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ec\x01ho\"}",
             R"({"id":1,"jsonrpc":"2.0","method":"echo",})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo",1:2})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo" "params":{}})",
             R"({"id":1 "jsonrpc":"2.0","method":"echo"})",
             R"({"id":1,"jsonrpc":"2.0","method":"echo"}})",
         }) {
        TestClient other(path);
        other.send(request);
        EXPECT_EQ(*(*other.reply()["error"])["code"], JSONValue(-32700)) << request;
        EXPECT_EQ(std::get<ControlFrame::ReadFailure>(other.read()).kind,
                  ControlFrame::ReadFailure::Kind::closed)
            << request;
    }

    // A request's params count towards the nesting limit as members of the request's object.
    std::string deepest;
    for (int i = 1; i < JSONValue::maxDepth; ++i) {
        deepest += "[";
    }
    deepest += std::string(JSONValue::maxDepth - 1, ']');
    client.send(R"({"id":5,"jsonrpc":"2.0","method":"echo","params":)" + deepest + "}");
    EXPECT_EQ(*client.reply()["id"], JSONValue(5));
    TestClient tooDeep(path);
    tooDeep.send(R"({"id":6,"jsonrpc":"2.0","method":"echo","params":[)" + deepest + "]}");
    EXPECT_EQ(*(*tooDeep.reply()["error"])["code"], JSONValue(-32700));
    // And so do the values inside an object of params.
    const std::string inObject = deepest.substr(1, deepest.size() - 2);
    client.send(R"({"id":7,"jsonrpc":"2.0","method":"echo","params":{"a":)" + inObject + "}}");
    EXPECT_EQ(*client.reply()["id"], JSONValue(7));
    TestClient tooDeepInObject(path);
    tooDeepInObject.send(R"({"id":8,"jsonrpc":"2.0","method":"echo","params":{"a":)" + deepest + "}}");
    EXPECT_EQ(*(*tooDeepInObject.reply()["error"])["code"], JSONValue(-32700));
}

TEST_F(ControlConnectionTest, The65thCallInFlightIsRefusedAsBusy) {
    start();
    TestClient client(path);
    for (int id = 1; id <= 64; ++id) {
        client.call(id, "hold");
    }
    hold.waitForWaiters(64);
    client.notify("hold"); // dropped without a word
    client.call(65, "hold");
    EXPECT_EQ(
        client.frame().json,
        R"({"error":{"code":-32004,"data":{"kind":"busy"},"message":"Too many calls in progress on this connection."},"id":65,"jsonrpc":"2.0"})");

    hold.release(1);
    auto freed = client.reply();
    EXPECT_EQ(*freed["result"], JSONValue::object({{"held", true}}));
    // A client that has a reply may start the next call at once.
    client.call(66, "hold");
    hold.waitForWaiters(64);
    hold.release(64);
    std::set<std::int64_t> answered;
    for (int i = 0; i < 64; ++i) {
        answered.insert(*client.reply()["id"]->asInt());
    }
    EXPECT_EQ(answered.size(), 64u);
    EXPECT_TRUE(answered.count(66));
    auto events = core.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "call 1 hold"), 65);
}

TEST_F(ControlConnectionTest, RepliesLeaveInTheOrderCallsEnd) {
    start();
    TestClient client(path);
    client.call("A", "hold");
    hold.waitForWaiters(1);
    client.call("B", "echo");
    EXPECT_EQ(*client.reply()["id"], JSONValue("B"));
    hold.release();
    EXPECT_EQ(*client.reply()["id"], JSONValue("A"));
}

// A call starts on the thread that read its frame, not on the calls pool, and once it has waited it
// goes on on the pool, leaving the reads to the other clients; the client's next call, served by
// what ended there, starts where its frame was read again.
TEST_F(ControlConnectionTest, ACallStartsWhereItsFrameWasReadAndGoesOnOnTheCallsPoolOnceItWaits) {
    std::atomic<int> startedOnPool{-1}, wentOnOnPool{-1}, nextStartedOnPool{-1};
    core.on("where", [&](auto, auto, auto&, CallContext) -> boost::asio::awaitable<ControlReply> {
        nextStartedOnPool = pool.isPoolThread();
        co_return ControlReply{JSONValue(JSONObject{}), {}};
    });
    core.on("track", [&](auto, auto, auto&, CallContext context) -> boost::asio::awaitable<ControlReply> {
        startedOnPool = pool.isPoolThread();
        co_await hold.wait(context);
        wentOnOnPool = pool.isPoolThread();
        co_return ControlReply{JSONValue(JSONObject{}), {}};
    });
    start();
    TestClient waiting(path);
    waiting.call(1, "track");
    hold.waitForWaiters(1);
    TestClient other(path);
    other.call(2, "echo");
    EXPECT_EQ(*other.reply()["id"], JSONValue(2)) << "a waiting call holds up no reads";
    hold.release();
    EXPECT_EQ(*waiting.reply()["id"], JSONValue(1));
    EXPECT_EQ(startedOnPool, 0);
    EXPECT_EQ(wentOnOnPool, 1);
    waiting.call(3, "where");
    EXPECT_EQ(*waiting.reply()["id"], JSONValue(3));
    EXPECT_EQ(nextStartedOnPool, 0);
}

// A reply under the cap leaves room for the client's next calls while it waits in the socket.
TEST_F(ControlConnectionTest, AReplyTooLargeToSendAtOnceStaysAheadOfLaterReplies) {
    std::string picture(ControlConnection::maxWaitingReplyBytes * 3 / 4, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = char(i % 251);
    }
    core.on("big", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        co_return ControlReply{JSONValue::object({{"bytes", std::int64_t(picture.size())}}), picture};
    });
    start();
    TestClient client(path);
    client.call(1, "big");
    core.waitForEvent("done 1 big");
    // The core being done does not mean the reply is on its way yet: wait for its first bytes, so
    // that it is stuck in the socket (the client not reading) before the next call ends.
    pollfd readable{client.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30000), 1);
    client.call(2, "echo");
    core.waitForEvent("done 1 echo");
    auto first = client.frame();
    EXPECT_EQ(*JSONValue::parse(first.json)["id"], JSONValue(1));
    EXPECT_TRUE(first.binary == picture);
    EXPECT_EQ(*client.reply()["id"], JSONValue(2));
}

// A client that does not take its replies has room for requests only while the replies waiting
// behind the one being sent stay under the cap: its reader then hands over nothing more until the
// client has taken them down, and no reply is lost on the way. The calls start in place, on this
// thread, as they do on a reading thread, so each request's reply is made when `take` returns.
TEST_F(ControlConnectionTest, AClientThatTakesNoRepliesHasRoomForRequestsOnlyUpToTheCap) {
    constexpr std::size_t replySize = 64 * 1024;
    core.on("sized", [](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        co_return ControlReply{JSONValue(JSONObject{}), std::string(replySize, 'r')};
    });
    PairedConnection paired(shared, pool.executor(), virtualClock);
    ControlConnection& connection = *paired.connection;
    TestClient& client = *paired.client;
    HomeThread& home = paired.home;
    std::int64_t taken = 0;
    while (connection.hasRoom() && taken < 200) {
        connection.take(R"({"id":)" + std::to_string(++taken) + R"(,"jsonrpc":"2.0","method":"sized"})",
                        virtualClock.now());
        home.runDeferred();
    }
    // The socket holds a few replies, one is being sent, and about 1 MiB waits behind it.
    EXPECT_GE(taken, std::int64_t(ControlConnection::maxWaitingReplyBytes / replySize));
    EXPECT_LT(taken, 200) << "the replies waiting are never too many";
    auto room = std::async(std::launch::async, [&] { connection.waitForRoom(); });
    for (std::int64_t id = 1; id <= taken; ++id) {
        auto frame = client.frame();
        ASSERT_EQ(*JSONValue::parse(frame.json)["id"], JSONValue(id));
        ASSERT_EQ(frame.binary.size(), replySize);
    }
    testing::settled(std::move(room), "room for the client's next request");
    EXPECT_TRUE(connection.hasRoom());
    connection.finish();
}

// The cap is memory: calls count from the moment they are handed over, not only once their replies
// queue, and each queued reply counts what it keeps beside its bytes. So a client that takes no
// replies is handed over only as many calls as the cap covers, however many of them still run and
// however small its replies are.
TEST_F(ControlConnectionTest, CallsInFlightAndEachQueuedRepliesKeepingCountAgainstTheCap) {
    PairedConnection paired(shared, pool.executor(), virtualClock);
    ControlConnection& connection = *paired.connection;
    TestClient& client = *paired.client;
    HomeThread& home = paired.home;
    std::int64_t id = 0;
    auto request = [&](const char* method, std::size_t padding) {
        return R"({"id":)" + std::to_string(++id) + R"(,"jsonrpc":"2.0","method":")" + method +
               R"(","params":{"pad":")" + std::string(padding, 'x') + R"("}})";
    };

    // Calls that wait, each holding a request of 64 KiB: about 1 MiB of them, and nothing queued.
    constexpr std::size_t padding = 64 * 1024;
    std::int64_t waiting = 0;
    while (connection.hasRoom() && waiting < std::int64_t(ControlConnection::maxCallsInFlight)) {
        connection.take(request("hold", padding), virtualClock.now());
        home.runDeferred();
        ++waiting;
    }
    EXPECT_LE(waiting, std::int64_t(ControlConnection::maxWaitingReplyBytes / padding) + 1)
        << "calls in flight hold what their requests were, and count before their replies queue";
    hold.waitForWaiters(std::size_t(waiting));
    auto room = std::async(std::launch::async, [&] { connection.waitForRoom(); });
    hold.release(std::size_t(waiting));
    for (std::int64_t i = 0; i < waiting; ++i) {
        ASSERT_EQ(*client.reply()["result"], JSONValue::object({{"held", true}}));
    }
    testing::settled(std::move(room), "room once the calls have ended and their replies are taken");

    // Replies of a few dozen bytes, never taken: the socket holds what it takes, and what waits
    // behind stays within the cap counted as memory, not as text.
    std::int64_t answered = 0;
    while (connection.hasRoom() && answered < 100'000) {
        connection.take(request("echo", 0), virtualClock.now());
        home.runDeferred();
        ++answered;
    }
    std::size_t inSocket = 0;
    ::ioctl(paired.server, TIOCOUTQ, &inSocket);
    const std::size_t replyText =
        100; // about a frame's bytes: {"id":N,"jsonrpc":"2.0","result":{"pad":""},...}
    EXPECT_LT(std::size_t(answered) * replyText, inSocket + ControlConnection::maxWaitingReplyBytes / 2)
        << answered << " replies: their queue was counted by its text alone";
    connection.abort();
    connection.finish();
}

// What a call's reply will hold counts from its hand-over: a call the core foresees answering pictures
// past the cap runs alone, though its request is small and its reply not made yet. And a reply the
// socket does not take whole counts as long as it waits there, the first one too: a client that
// never reads a reply past the cap is handed over nothing more until it has taken it.
TEST_F(ControlConnectionTest, ForeseenPicturesAndAReplyWaitingInTheSocketCountAgainstTheCap) {
    core.foresee("hold", ControlConnection::maxWaitingReplyBytes);
    const std::string picture(2 * ControlConnection::maxWaitingReplyBytes, 'p');
    core.on("big", [&](auto, auto, auto&, auto) -> boost::asio::awaitable<ControlReply> {
        co_return ControlReply{JSONValue(JSONObject{}), picture};
    });
    PairedConnection paired(shared, pool.executor(), virtualClock);
    ControlConnection& connection = *paired.connection;
    TestClient& client = *paired.client;
    HomeThread& home = paired.home;

    connection.take(R"({"id":1,"jsonrpc":"2.0","method":"hold"})", virtualClock.now());
    home.runDeferred();
    hold.waitForWaiters(1);
    EXPECT_FALSE(connection.hasRoom()) << "a call foreseen past the cap runs alone";
    auto room = std::async(std::launch::async, [&] { connection.waitForRoom(); });
    hold.release();
    EXPECT_EQ(*client.reply()["id"], JSONValue(1));
    testing::settled(std::move(room), "room once the foreseen call has answered");

    connection.take(R"({"id":2,"jsonrpc":"2.0","method":"big"})", virtualClock.now());
    home.runDeferred();
    EXPECT_FALSE(connection.hasRoom()) << "the reply waits in the socket and counts there";
    room = std::async(std::launch::async, [&] { connection.waitForRoom(); });
    auto frame = client.frame();
    EXPECT_EQ(*JSONValue::parse(frame.json)["id"], JSONValue(2));
    EXPECT_TRUE(frame.binary == picture);
    testing::settled(std::move(room), "room once the client took the reply");
    EXPECT_TRUE(connection.hasRoom());
    connection.finish();
}

TEST_F(ControlConnectionTest, DisconnectCancelsCallsBeforeTheClientIsRemoved) {
    start();
    TestClient client(path);
    client.call(1, "hold");
    client.call(2, "hold");
    hold.waitForWaiters(2);
    client.close();
    core.waitForEvent("remove 1");
    auto events = core.events();
    auto removed = std::find(events.begin(), events.end(), "remove 1");
    EXPECT_EQ(std::count(events.begin(), removed, "failed 1 hold cancelled"), 2) << "both calls end first";
    waitForClientCount(0);
}

TEST_F(ControlConnectionTest, TimingIsMeasuredOnTheClockInMicroseconds) {
    VirtualClock& clock = virtualClock; // the fixture's, which outlives the server
    // params: the device's time and the call's, in nanoseconds.
    core.on("slow",
            [&](auto, auto params, ControlMeter& meter, auto) -> boost::asio::awaitable<ControlReply> {
                meter.addDevice(std::chrono::nanoseconds(*(*params)["device"]->asInt()));
                clock.advance(std::chrono::nanoseconds(*(*params)["took"]->asInt()));
                co_return ControlReply{JSONValue(JSONObject{}), {}};
            });
    start(clock);
    TestClient client(path);
    struct Case {
        std::int64_t device, took;
        double deviceMs, totalMs;
    };
    for (const auto& c : std::vector<Case>{
             {2'500'000, 12'345'600, 2.5, 12.346},
             {0, 499, 0.0, 0.0}, // halves away from zero, to the microsecond
             {500, 1'499, 0.001, 0.001},
             {2'500, 1'500, 0.003, 0.002},
             {999'999'500, 1'000'000'000, 1000.0, 1000.0},
             {1'000'000, 86'400'123'456'789, 1.0, 86'400'123.457},
         }) {
        client.call(1, "slow", JSONValue::object({{"device", c.device}, {"took", c.took}}));
        // Byte for byte what the JSON writer makes of the whole reply.
        EXPECT_EQ(
            client.frame().json,
            JSONValue::object(
                {{"id", 1},
                 {"jsonrpc", "2.0"},
                 {"result", JSONValue(JSONObject{})},
                 {"timing",
                  JSONValue::object({{"deviceMs", c.deviceMs}, {"queuedMs", 0.0}, {"totalMs", c.totalMs}})}})
                .encoded())
            << c.device << " " << c.took;
    }
}

} // namespace
} // namespace obrisk
