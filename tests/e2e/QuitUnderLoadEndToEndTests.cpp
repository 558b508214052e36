// The app while agents keep it busy, reached over its real control socket from this process: an
// agent that polls the device list every 10 ms does not keep the app from quitting (on SIGTERM, on
// a newer build's request to make way, or by the window's Quit), nor does one whose device list waits
// for the first inventory, and a client that sends request after request without ever reading a
// reply costs the app a bounded amount of memory while another client keeps getting its answers.
// Each road prints what it measured.

#include "AgentAppFixture.h"
#include "ControlPresses.h"
#include "DeviceControl/Socket/ControlFrame.h"
#include "DeviceControl/Socket/ControlSocket.h"
#include "ProcessStatus.h"
#include "Runtime/JSONValue.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The app under test is built as this test is: with the address sanitizer in the sanitized build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBRISK_APP_SANITIZED 1
#endif
#endif

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

// One client of the control socket that writes a request and reads its reply, in turn.
class RawAgent {
public:
    explicit RawAgent(const std::string& path) : descriptor_(ControlSocket::connect(path)) { }
    ~RawAgent() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    RawAgent(const RawAgent&) = delete;
    RawAgent& operator=(const RawAgent&) = delete;

    bool connected() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }

    // The reply to `method`; nothing once the stream has ended.
    std::optional<JSONValue> call(const std::string& method, std::optional<JSONValue> params = {}) {
        return send(method, std::move(params)) ? reply() : std::nullopt;
    }
    // Writes a request for `method` with the next id, without waiting for its reply.
    bool send(const std::string& method, std::optional<JSONValue> params = {}) {
        JSONValue request = JSONValue::object({{"id", ++lastID_}, {"jsonrpc", "2.0"}, {"method", method}});
        if (params) {
            request = JSONValue::object(
                {{"id", lastID_}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(*params)}});
        }
        return ControlFrame::write(descriptor_, request.encoded(), {});
    }
    // The next reply, whichever request it answers; nothing once the stream has ended.
    std::optional<JSONValue> reply() {
        auto read = ControlFrame::read(descriptor_, ControlFrame::Limits::response);
        auto* frame = std::get_if<ControlFrame>(&read);
        return frame ? std::optional(JSONValue::parse(frame->json)) : std::nullopt;
    }

private:
    int descriptor_;
    std::int64_t lastID_ = 0;
};

// What a reply says in a word: "result", or the error's message.
std::string gist(const JSONValue& reply) {
    if (reply["result"]) {
        return "result";
    }
    const JSONValue* error = reply["error"];
    const JSONValue* message = error ? (*error)["message"] : nullptr;
    return message && message->asString() ? *message->asString() : reply.encoded();
}

// An agent on a thread of its own that lists the devices every 10 ms on one connection, for as long
// as the app answers.
class PollingAgent {
public:
    explicit PollingAgent(const std::string& path) : agent_(path) {
        EXPECT_TRUE(agent_.connected()) << "the app does not serve " << path;
        poller_ = std::thread([this] { poll(); });
    }
    ~PollingAgent() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        poller_.join();
    }
    PollingAgent(const PollingAgent&) = delete;
    PollingAgent& operator=(const PollingAgent&) = delete;

    // Whether `count` replies have come within `limit`.
    bool waitForReplies(std::size_t count, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= count || ended_; }) &&
               answered_ >= count;
    }
    // Whether the app has ended the stream within `limit`.
    bool waitForTheEnd(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }
    // How many replies said what, by gist.
    std::map<std::string, std::size_t> replies() const {
        std::lock_guard lock(mutex_);
        return gists_;
    }

private:
    void poll() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            std::optional<JSONValue> reply = agent_.call("device_list");
            {
                std::lock_guard lock(mutex_);
                if (!reply) {
                    ended_ = true;
                } else {
                    ++answered_;
                    ++gists_[gist(*reply)];
                }
            }
            changed_.notify_all();
            if (!reply) {
                return;
            }
            std::this_thread::sleep_for(10ms); // the agent's own pace
        }
    }

    RawAgent agent_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t answered_ = 0;
    std::map<std::string, std::size_t> gists_;
    bool ended_ = false;
    bool stopping_ = false;
    std::thread poller_;
};

// The replies an agent may get while the app quits: answers, and the refusal of a call that came
// too late.
void expectOnlyAnswersAndTheQuittingRefusal(const PollingAgent& agent) {
    for (const auto& [said, count] : agent.replies()) {
        EXPECT_TRUE(said == "result" || said == "Obrisk Devices is quitting.") << count << " x " << said;
    }
}

void printFigure(const std::string& what, double value, const char* unit) {
    std::printf("[ figure   ] %s: %.1f %s\n", what.c_str(), value, unit);
    std::fflush(stdout);
}

struct AgentAppUnderLoad : testing::AgentAppFixture {
    // Waits for `app` to end after `since`, for up to `limit`: its exit status (-1, with a failure,
    // when it did not end and was killed). Prints how long it took.
    int timedEnd(testing::SpawnedChild& app, std::chrono::steady_clock::time_point since,
                 const std::string& what, std::chrono::seconds limit = 40s) {
        int status = app.wait(limit);
        const Milliseconds took = std::chrono::steady_clock::now() - since;
        testing::readUntil(app.error(), log, "(the end of its output)", 1s);
        if (status >= 0) {
            printFigure(what, took.count(), "ms");
        }
        return status;
    }

    // The app's memory is weighed: under the sanitizer, whose quarantine would keep 256 MB of what
    // calls freed, the app's own keeping is measured. What a bound on it is multiplied by: the
    // sanitizer's redzones and shadow memory around every allocation, or 1.
    std::uint64_t weighingMemory() {
#ifdef OBRISK_APP_SANITIZED
        std::erase_if(environment, [](const std::string& pair) { return pair.starts_with("ASAN_OPTIONS="); });
        const char* given = std::getenv("ASAN_OPTIONS");
        environment.push_back("ASAN_OPTIONS=" + std::string(given ? given : "") + (given ? ":" : "") +
                              "quarantine_size_mb=8");
        return 3;
#else
        return 1;
#endif
    }

    // The simulators' tool never answers, so the first inventory is never read: an agent's device list
    // waits for it, as one does that is sent as soon as a starting app answers.
    void withoutAFirstInventory() {
        const std::filesystem::path silent = home.root / "silent-xcrun";
        std::ofstream(silent) << "#!/bin/sh\nexec sleep 600\n";
        std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
        std::erase_if(environment, [](const std::string& pair) { return pair.starts_with("OBRISK_XCRUN="); });
        environment.push_back("OBRISK_XCRUN=" + silent.string());
    }

    // An agent's device list waits for the first inventory while its hello is answered; SIGTERM then
    // answers the list as the app quitting at once, and the app ends in order (a sanitized app that
    // ran into freed memory, or a crash, ends otherwise).
    void quitWhileTheDeviceListWaits(testing::SpawnedChild& app, const std::string& what) {
        RawAgent agent(home.socket().string());
        ASSERT_TRUE(agent.connected());
        ASSERT_TRUE(agent.send("device_list") && agent.send("hello")); // ids 1 and 2
        std::optional<JSONValue> first = agent.reply();
        ASSERT_TRUE(first) << log;
        EXPECT_EQ(*(*first)["id"], JSONValue(2)) << "the device list waits for the first inventory";

        const auto since = std::chrono::steady_clock::now();
        app.signal(SIGTERM);
        std::optional<JSONValue> listed = agent.reply();
        ASSERT_TRUE(listed) << "the connection closed without answering the waiting device list";
        EXPECT_EQ(*(*listed)["id"], JSONValue(1));
        EXPECT_EQ(gist(*listed), "Obrisk Devices is quitting.") << listed->encoded();
        EXPECT_EQ(timedEnd(app, since, what), 0) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("going without them"), std::string::npos) << "no call was left behind\n" << log;
    }
};

TEST_F(AgentAppUnderLoad, SIGTERMAnswersADeviceListWaitingForTheFirstInventoryAndEndsTheApp) {
    withoutAFirstInventory();
    auto app = launch();
    quitWhileTheDeviceListWaits(*app, "SIGTERM to exit, headless, a device list waiting");
}

TEST_F(AgentAppUnderLoad, SIGTERMEndsTheAppInOrderWhileAnAgentPollsTheDeviceList) {
    auto app = launch();
    PollingAgent agent(home.socket().string());
    ASSERT_TRUE(agent.waitForReplies(5));

    const auto since = std::chrono::steady_clock::now();
    app->signal(SIGTERM);
    EXPECT_EQ(timedEnd(*app, since, "SIGTERM to exit, headless, an agent polling"), 0)
        << "the app was still running 40 s after SIGTERM\n"
        << log;
    EXPECT_TRUE(agent.waitForTheEnd(10s)) << "the agent's connection outlived the app";
    expectOnlyAnswersAndTheQuittingRefusal(agent);
    EXPECT_NE(log.find("Launched headless for agents"), std::string::npos);
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());
}

// A newer build asks the app to make way (control_replace, as its handshake does): the app agrees,
// and ends even though another agent keeps polling.
TEST_F(AgentAppUnderLoad, AnAppAskedToMakeWayEndsWhileAnAgentPollsTheDeviceList) {
    auto app = launch();
    PollingAgent agent(home.socket().string());
    ASSERT_TRUE(agent.waitForReplies(5));

    RawAgent newer(home.socket().string());
    const auto since = std::chrono::steady_clock::now();
    std::optional<JSONValue> reply = newer.call("control_replace");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*(*reply)["result"], JSONValue::object({{"replaced", true}})) << reply->encoded();
    EXPECT_EQ(timedEnd(*app, since, "control_replace to exit, an agent polling"), 0)
        << "the app that agreed to make way was still running 40 s later\n"
        << log;
    EXPECT_TRUE(agent.waitForTheEnd(10s));
    expectOnlyAnswersAndTheQuittingRefusal(agent);
}

// A client that writes what the socket takes, a batch of requests over and over (hello after hello
// unless told otherwise), and never reads.
class FloodingClient {
public:
    explicit FloodingClient(const std::string& path, std::string batch = hellos())
        : descriptor_(ControlSocket::connect(path)), batch_(std::move(batch)) {
        EXPECT_GE(descriptor_, 0);
        ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    }

    // A thousand hellos.
    static std::string hellos() {
        std::string batch;
        for (int id = 1; id <= 1000; ++id) {
            const std::string json =
                R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":"hello"})";
            batch += *ControlFrame::head(json, 0);
        }
        return batch;
    }
    // One call of a method that is no tool, its name `size` bytes long.
    static std::string unknownMethod(std::size_t size) {
        return *ControlFrame::head(R"({"id":1,"jsonrpc":"2.0","method":")" + std::string(size, 'm') + "\"}",
                                   0);
    }
    ~FloodingClient() { ::close(descriptor_); }
    FloodingClient(const FloodingClient&) = delete;
    FloodingClient& operator=(const FloodingClient&) = delete;

    // Writes what the socket takes now; how many bytes it took.
    std::size_t push() {
        std::size_t took = 0;
        for (;;) {
            ssize_t sent = ::send(descriptor_, batch_.data() + at_, batch_.size() - at_, MSG_NOSIGNAL);
            if (sent <= 0) {
                return took;
            }
            took += std::size_t(sent);
            sent_ += std::size_t(sent);
            at_ = (at_ + std::size_t(sent)) % batch_.size();
        }
    }
    std::uint64_t sent() const { return sent_; }

private:
    int descriptor_;
    std::string batch_;
    std::size_t at_ = 0;
    std::uint64_t sent_ = 0;
};

// The flooding client is served until its unsent replies reach the connection's cap; from then on
// the app reads none of its requests, its memory stays where it was, another client's calls are
// answered as before, and the app still quits promptly with the flooding client connected.
TEST_F(AgentAppUnderLoad, AClientThatNeverReadsCostsABoundedAmountAndOthersKeepTheirAnswers) {
    auto app = launch();
    const pid_t server = app->pid();
    RawAgent other(home.socket().string());
    ASSERT_TRUE(other.call("hello"));
    const std::uint64_t before = testing::statusBytes(server, "VmRSS:");

    FloodingClient flood(home.socket().string());
    // Served without a cap, the requests below would queue replies of about 100 MB; the loop ends
    // there, or once the app has read nothing from the flood over 200 of the other client's calls.
    // The memory bound leaves room for the sanitizers' own keeping of what the calls freed.
    constexpr std::uint64_t unbounded = 32u << 20;
    std::uint64_t peak = before;
    std::vector<double> answers;
    for (int idle = 0; flood.sent() < unbounded && idle < 200;) {
        idle = flood.push() == 0 ? idle + 1 : 0;
        const auto asked = std::chrono::steady_clock::now();
        std::optional<JSONValue> reply = other.call("hello");
        answers.push_back(Milliseconds(std::chrono::steady_clock::now() - asked).count());
        ASSERT_TRUE(reply && (*reply)["result"]) << (reply ? reply->encoded() : "the stream ended");
        peak = std::max(peak, testing::statusBytes(server, "VmRSS:"));
    }
    EXPECT_LT(flood.sent(), unbounded) << "the app read on while the client's replies piled up";
    EXPECT_LT(peak - before, std::uint64_t(128) << 20) << "from " << before << " to " << peak << " bytes";
    std::sort(answers.begin(), answers.end());
    printFigure("the app's memory before the flood", double(before) / (1 << 20), "MB");
    printFigure("the app's peak memory with a client that never reads", double(peak) / (1 << 20), "MB");
    printFigure("the flooding client's requests read", double(flood.sent()) / (1 << 10), "KB");
    printFigure("the other client's answer, median", answers[answers.size() / 2], "ms");
    printFigure("the other client's answer, slowest", answers.back(), "ms");

    const auto since = std::chrono::steady_clock::now();
    app->signal(SIGTERM);
    EXPECT_EQ(timedEnd(*app, since, "SIGTERM to exit, a client that never reads connected"), 0) << log;
}

// Many clients that never read, each sending what the socket takes: calls of a method whose name is
// 900 KB long (answered at once, each with an error that names it) or hellos. Each costs the app
// about its reply cap while another client keeps getting its answers: the app's memory is read from
// /proc throughout, beside the other client's answer times, and SIGTERM still ends the app.
TEST_F(AgentAppUnderLoad, ClientsThatNeverReadCostAboutTheirCapEachWhileAnotherIsAnswered) {
    const std::uint64_t sanitizerFactor = weighingMemory();
    struct Case {
        std::size_t clients;
        bool longNames;
        std::uint64_t perClient; // bytes, what one client may cost
    };
    const Case cases[] = {
        {8, true, 4u << 20},
        {63, true, 4u << 20},
        {8, false, 2u << 20},
        {63, false, 2u << 20},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.clients) + " clients that never read, " +
                                 (c.longNames ? "900 KB method names" : "hellos");
        SCOPED_TRACE(what);
        log.clear(); // the last run's, which said it launched too
        auto app = launch();
        const pid_t server = app->pid();
        RawAgent other(home.socket().string());
        ASSERT_TRUE(other.call("hello"));
        const std::uint64_t before = testing::statusBytes(server, "VmRSS:");
        std::vector<std::unique_ptr<FloodingClient>> floods;
        for (std::size_t i = 0; i < c.clients; ++i) {
            floods.push_back(std::make_unique<FloodingClient>(
                home.socket().string(),
                c.longNames ? FloodingClient::unknownMethod(900'000) : FloodingClient::hellos()));
        }
        // Long names: 32 calls from each client (the app reads them all, its replies being small).
        // Hellos: until the app has read nothing more over 200 of the other client's calls.
        const std::uint64_t budget = c.longNames ? 32u * 900'000 : std::numeric_limits<std::uint64_t>::max();
        std::uint64_t peak = before;
        std::vector<double> answers;
        for (int idle = 0; idle < 200;) {
            bool took = false;
            for (auto& flood : floods) {
                took = (flood->sent() < budget && flood->push() > 0) || took;
            }
            idle = took ? 0 : idle + 1;
            const auto asked = std::chrono::steady_clock::now();
            std::optional<JSONValue> reply = other.call("hello");
            answers.push_back(Milliseconds(std::chrono::steady_clock::now() - asked).count());
            ASSERT_TRUE(reply && (*reply)["result"]) << (reply ? reply->encoded() : "the stream ended");
            peak = std::max(peak, testing::statusBytes(server, "VmRSS:"));
        }
        const std::uint64_t bound = sanitizerFactor * (c.clients * c.perClient + (16u << 20));
        EXPECT_LT(peak - before, bound) << "from " << before << " to " << peak << " bytes";
        std::sort(answers.begin(), answers.end());
        printFigure(what + ": the app's memory before", double(before) / (1 << 20), "MB");
        printFigure(what + ": the app's peak memory", double(peak) / (1 << 20), "MB");
        printFigure(what + ": the peak per client", double(peak - before) / double(c.clients) / (1 << 20),
                    "MB");
        printFigure(what + ": the other client's answer, median", answers[answers.size() / 2], "ms");
        printFigure(what + ": the other client's answer, slowest", answers.back(), "ms");

        const auto since = std::chrono::steady_clock::now();
        app->signal(SIGTERM);
        EXPECT_EQ(timedEnd(*app, since, "SIGTERM to exit, " + what), 0) << log;
        floods.clear();
    }
}

// A client that opens a phone, then pipelines calls whose replies are pictures and never reads one.
class PicturePipeline {
public:
    using Calls = std::string (*)(const std::string& device);

    PicturePipeline(const std::string& path, const std::string& device, Calls calls)
        : agent_(path), calls_(calls(device)) {
        std::optional<JSONValue> opened =
            agent_.call("device_open", JSONValue::object({{"deviceId", device}}));
        EXPECT_TRUE(opened && (*opened)["result"]) << (opened ? opened->encoded() : "the stream ended");
        ::fcntl(agent_.descriptor(), F_SETFL, ::fcntl(agent_.descriptor(), F_GETFL) | O_NONBLOCK);
    }

    // 64 device_batch calls of 64 PNG screenshots each.
    static std::string batches(const std::string& device) {
        JSONArray shots(64, JSONValue::object({{"method", "device_screenshot"},
                                               {"params", JSONValue::object({{"format", "png"}})}}));
        return framed(64, "device_batch",
                      JSONValue::object({{"calls", JSONValue(std::move(shots))}, {"deviceId", device}}));
    }
    // 200 device_screenshot calls, each answered with a JPEG.
    static std::string screenshots(const std::string& device) {
        return framed(200, "device_screenshot", JSONValue::object({{"deviceId", device}}));
    }

    // Writes what the socket takes of the calls, never more than once; how many bytes it took.
    std::size_t push() {
        std::size_t took = 0;
        while (at_ < calls_.size()) {
            ssize_t sent =
                ::send(agent_.descriptor(), calls_.data() + at_, calls_.size() - at_, MSG_NOSIGNAL);
            if (sent <= 0) {
                break;
            }
            at_ += std::size_t(sent);
            took += std::size_t(sent);
        }
        return took;
    }
    // The bytes of replies that wait for the client in its socket.
    std::size_t waiting() const {
        int bytes = 0;
        ::ioctl(agent_.descriptor(), FIONREAD, &bytes);
        return std::size_t(bytes);
    }
    // Reads the first reply waiting, once the measuring is done: the pictures were taken.
    std::optional<ControlFrame> firstReply() {
        ::fcntl(agent_.descriptor(), F_SETFL, ::fcntl(agent_.descriptor(), F_GETFL) & ~O_NONBLOCK);
        auto read = ControlFrame::read(agent_.descriptor(), ControlFrame::Limits::response);
        auto* frame = std::get_if<ControlFrame>(&read);
        return frame ? std::optional(std::move(*frame)) : std::nullopt;
    }

private:
    // The calls as frames, ids from 2 (the open was 1).
    static std::string framed(int count, const char* method, const JSONValue& params) {
        std::string frames;
        for (int id = 2; id < count + 2; ++id) {
            const std::string json =
                JSONValue::object({{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}})
                    .encoded();
            frames += *ControlFrame::head(json, 0);
        }
        return frames;
    }

    RawAgent agent_;
    std::string calls_;
    std::size_t at_ = 0;
};

// Each client opens a phone of its own and pipelines calls that answer pictures, never reading a reply:
// 64 batches of 64 PNG screenshots (some 20 MB a batch), or 200 JPEG screenshots. A call is counted by
// the pictures its reply will hold from the moment it is handed over, so the app takes no more of a
// client's calls once that passes the client's cap, however small the requests were. The app's peak
// memory (VmHWM) is read from /proc beside another client's answer times until the pipelines are
// still, and SIGTERM then ends the app.
TEST_F(AgentAppUnderLoad, PipelinedPicturesCostTheAppAboutOneReplyPerClientWhileAnotherIsAnswered) {
    const std::uint64_t sanitizerFactor = weighingMemory();
    TestbedDevice second = testbed.bootNew("Second Phone");
    struct Case {
        std::string what;
        std::vector<const TestbedDevice*> phones; // one client on each
        PicturePipeline::Calls calls;
        std::uint64_t growth; // bytes, what the app may grow by from its resident size before
    };
    const Case cases[] = {
        {"64 batches of 64 PNG screenshots", {&phone}, PicturePipeline::batches, 120u << 20},
        {"64 batches of 64 PNG screenshots on each of two phones",
         {&phone, &second},
         PicturePipeline::batches,
         200u << 20},
        {"200 JPEG screenshots", {&phone}, PicturePipeline::screenshots, 48u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto app = launch();
        const pid_t server = app->pid();
        RawAgent other(home.socket().string());
        ASSERT_TRUE(other.call("hello"));
        const std::uint64_t before = testing::statusBytes(server, "VmRSS:");
        const std::uint64_t bound = sanitizerFactor * c.growth;
        std::vector<std::unique_ptr<PicturePipeline>> pipelines;
        for (const TestbedDevice* device : c.phones) {
            pipelines.push_back(
                std::make_unique<PicturePipeline>(home.socket().string(), "sim:" + device->udid, c.calls));
        }
        // Still: every client has replies waiting and neither took more calls nor got more replies over
        // 200 of the other client's calls. Served without the count, the pictures pile up in the app
        // past the bound long before that; the loop ends there.
        std::vector<double> answers;
        std::vector<std::size_t> seen(pipelines.size(), 0);
        std::uint64_t peak = testing::statusBytes(server, "VmHWM:");
        for (int still = 0; still < 200 && peak < before + bound;) {
            bool moved = false;
            for (std::size_t i = 0; i < pipelines.size(); ++i) {
                const bool took = pipelines[i]->push() > 0;
                const std::size_t waiting = pipelines[i]->waiting();
                moved = moved || took || waiting == 0 || waiting != seen[i];
                seen[i] = waiting;
            }
            still = moved ? 0 : still + 1;
            const auto asked = std::chrono::steady_clock::now();
            std::optional<JSONValue> reply = other.call("hello");
            answers.push_back(Milliseconds(std::chrono::steady_clock::now() - asked).count());
            ASSERT_TRUE(reply && (*reply)["result"]) << (reply ? reply->encoded() : "the stream ended");
            peak = testing::statusBytes(server, "VmHWM:");
        }
        EXPECT_LT(peak, before + bound) << "from " << before << " to a peak of " << peak << " bytes";
        for (auto& pipeline : pipelines) {
            std::optional<ControlFrame> first = pipeline->firstReply();
            ASSERT_TRUE(first) << "the stream ended";
            const JSONValue reply = JSONValue::parse(first->json);
            const JSONValue* result = reply["result"];
            EXPECT_TRUE(result && (!(*result)["failed"] || *(*result)["failed"] == JSONValue(false)))
                << reply.encoded().substr(0, 2000);
            EXPECT_FALSE(first->binary.empty()) << "no picture came";
        }
        std::sort(answers.begin(), answers.end());
        printFigure(c.what + ": the app's memory before", double(before) / (1 << 20), "MB");
        printFigure(c.what + ": the app's peak memory (VmHWM)", double(peak) / (1 << 20), "MB");
        printFigure(c.what + ": the other client's hello, median", answers[answers.size() / 2], "ms");
        printFigure(c.what + ": the other client's hello, slowest", answers.back(), "ms");

        const auto since = std::chrono::steady_clock::now();
        app->signal(SIGTERM);
        EXPECT_EQ(timedEnd(*app, since, "SIGTERM to exit, " + c.what), 0) << log;
        pipelines.clear();
    }
}

// The window app, on a screen of its own.
struct WindowAppQuits : AgentAppUnderLoad {
    testing::XvfbScreen screen;

    void SetUp() override {
        if (!screen.usable()) {
            GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the window";
        }
        const std::vector<std::string> shown = screen.appEnvironment();
        environment.insert(environment.end(), shown.begin(), shown.end());
    }
};

TEST_F(WindowAppQuits, SIGTERMAnswersADeviceListWaitingForTheFirstInventoryAndEndsTheApp) {
    withoutAFirstInventory();
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = environment, .error = true});
    ASSERT_TRUE(testing::readUntil(app.error(), log, "app: Launched", 90s)) << log;
    quitWhileTheDeviceListWaits(app, "SIGTERM to exit, the window app, a device list waiting");
}

// The person quits (Quit Obrisk Devices, by its shortcut, once a click on the welcome text gave the
// window the keyboard) while an agent polls.
TEST_F(WindowAppQuits, ThePersonsQuitEndsTheAppWhileAnAgentPollsTheDeviceList) {
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = environment, .error = true});
    ASSERT_TRUE(testing::readUntil(app.error(), log, "app: Launched", 90s)) << log;
    PollingAgent agent(home.socket().string());
    ASSERT_TRUE(agent.waitForReplies(5));
    ASSERT_TRUE(testing::pressSteady(screen, testing::showing("Choose a device", "label"), 60s, "welcome"));
    ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";

    const auto since = std::chrono::steady_clock::now();
    screen.keys("ctrl+q");
    EXPECT_EQ(timedEnd(app, since, "Quit to exit, the window app, an agent polling"), 0)
        << "the app was still running 40 s after its Quit\n"
        << log;
    EXPECT_TRUE(agent.waitForTheEnd(10s));
    expectOnlyAnswersAndTheQuittingRefusal(agent);
}

} // namespace
} // namespace obrisk
