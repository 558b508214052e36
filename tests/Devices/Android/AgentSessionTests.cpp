// Agent sessions against a scripted bridge: the phone's checks, what a failed start undoes, and a
// live session with a stand-in agent on real loopback sockets and a real local shell (a script in
// the place of adb) — control messages whole and in order, pings proving delivery, and the end
// with its lease-keeping failures.

#include "BoundedWait.h"
#include "Devices/Android/Link/AgentSession.h"
#include "RunStep.h"
#include "ScriptedAdb.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace W = AgentWire;

constexpr std::uint32_t agentSessionNumber = 0x0a1b2c3d;
const std::string agentSessionFolder = "/data/local/tmp/obrisk-0a1b2c3d";

using SessionBridge = testing::ScriptedAdb;

// What a start threw: its kind and text.
std::optional<BackendFailure> sessionFailure(std::function<void()> start) {
    try {
        start();
    } catch (const BackendFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// A listening loopback socket standing for one of the agent's forwarded sockets.
struct AgentListener {
    OwnedDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    AgentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket.get(), 4);
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    OwnedDescriptor accept() const { return OwnedDescriptor(::accept(socket.get(), nullptr, nullptr)); }
};

// The scene of a start: the app's resource folder, a local shell script in adb's place (it writes
// its arguments, then acts as `script` says), the bridge's answers for a phone PHONE1 that can run
// the agent, and two listeners as the agent's forwarded sockets.
struct SessionScene {
    PrivateFolder folder{"agent-session"};
    SessionBridge bridge;
    AdbRoutes routes;
    AgentListener video, control;

    SessionScene() {
        fs::create_directories(folder.path() / "resources/agent/x86_64");
        bridge.answers = {
            {"-s PHONE1 shell getprop ro.product.cpu.abi", {"x86_64\n"}},
            {"-s PHONE1 shell getprop ro.build.version.sdk", {"34\n"}},
            {"-s PHONE1 forward tcp:0 localabstract:obrisk_0a1b2c3d_video",
             {std::to_string(video.port) + "\n"}},
            {"-s PHONE1 forward tcp:0 localabstract:obrisk_0a1b2c3d_control",
             {std::to_string(control.port) + "\n"}},
        };
    }
    fs::path quitFile() const { return folder.path() / "quit"; }
    fs::path argumentsFile() const { return folder.path() / "arguments"; }

    AgentSession::Options options(const std::string& script, Clock& clock) {
        fs::path adb = folder.path() / "adb";
        std::ofstream(adb) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << argumentsFile().string() << "'\n"
                           << script << "\n";
        fs::permissions(adb, fs::perms::owner_all);
        return AgentSession::Options{.adb = bridge.run(),
                                     .adbExecutable = adb,
                                     .resources = folder.path() / "resources",
                                     .randomNumber = [] { return agentSessionNumber; },
                                     .clock = &clock,
                                     .routes = &routes};
    }
    // An agent that is ready at once and ends, saying it restored the device, once the quit file is there.
    std::string readyAgent() const {
        return "echo 'obrisk-agent ready 2'; while [ ! -e '" + quitFile().string() +
               "' ]; do sleep 0.02; done; echo 'obrisk-agent restored'; exit 0";
    }
};

TEST(AgentSession, NamesOfTheSession) {
    EXPECT_EQ(AgentSession::sessionId(0x0a1b2c3d), "0a1b2c3d");
    EXPECT_EQ(AgentSession::sessionId(7), "00000007");
    EXPECT_EQ(AgentSession::agentCommand("0a1b2c3d"),
              "exec env CLASSPATH=/data/local/tmp/obrisk-0a1b2c3d/obrisk-agent.dex app_process / "
              "local.obrisk.agent.Main --sid=0a1b2c3d --max-size=1920 --codec=h264 --fps=60");
}

TEST(AgentSession, APhoneThatCannotRunTheAgentIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::string abi;
        std::string sdk;
        std::string message; // empty: the checks pass
    };
    const Case cases[] = {
        {"a 32-bit phone", "armeabi-v7a\n", "34", "This device's CPU (armeabi-v7a) isn't supported yet."},
        {"no ABI", "\n", "34", "This device's CPU () isn't supported yet."},
        {"API 30", "arm64-v8a", "30\n", "Android 12 or newer is required. This device reports API 30."},
        {"no API", "x86_64", "", "Android 12 or newer is required. This device reports API ."},
        {"API with letters", "x86_64", "31abc",
         "Android 12 or newer is required. This device reports API 31abc."},
        {"API 31", "x86_64", "31", ""},
        {"API +31", "x86_64", " +31 \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionScene scene;
        VirtualClock clock;
        scene.bridge.answers["-s PHONE1 shell getprop ro.product.cpu.abi"] = {c.abi};
        scene.bridge.answers["-s PHONE1 shell getprop ro.build.version.sdk"] = {c.sdk};
        scene.bridge.answers["-s PHONE1 shell mkdir " + agentSessionFolder] = {
            std::nullopt}; // stops a passing start
        auto options = scene.options("exit 1", clock);
        std::optional<BackendFailure> failure;
        try {
            testing::runStep(AgentSession::start("PHONE1", options), &clock);
        } catch (const BackendFailure& refused) {
            failure = refused;
        } catch (const std::exception&) {
            // the failed mkdir that stops a start which passed its checks
        }
        if (c.message.empty()) {
            EXPECT_FALSE(failure) << failure->message();
            EXPECT_TRUE(scene.bridge.ranCommand("-s PHONE1 shell mkdir " + agentSessionFolder));
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message(), c.message);
            EXPECT_EQ(failure->kind(), BackendFailure::Kind::unavailable);
            EXPECT_LE(scene.bridge.count(), 2u) << "no further command";
        }
    }
    SessionScene scene;
    VirtualClock clock;
    auto options = scene.options("exit 1", clock);
    options.resources.reset();
    auto failure = sessionFailure([&] { testing::runStep(AgentSession::start("PHONE1", options), &clock); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "The Android agent is missing from this build.");
    EXPECT_EQ(scene.bridge.count(), 0u);
}

TEST(AgentSession, AFailedStartUndoesWhatItDid) {
    const std::optional<std::string> fails;
    const std::string removeVideo = "-s PHONE1 forward --remove tcp:";
    const std::string removeFolder = "-s PHONE1 shell rm -rf " + agentSessionFolder;
    const std::string silent = "exec sleep 600";
    struct Case {
        const char* name;
        std::map<std::string, std::vector<std::optional<std::string>>> answers;
        std::string script;
        bool failPush;
        bool missingAdb;
        bool live; // the live clock: for an agent's own line, which must win the ready wait
        bool phoneListed; // in the device lists the cleanup's doubt polls
        std::string message;
        BackendFailure::Kind kind;
        bool removesFolder;
        int removedForwards;
    };
    const Case cases[] = {
        {"mkdir fails: no folder to remove",
         {{"-s PHONE1 shell mkdir " + agentSessionFolder, {fails}}},
         silent,
         false,
         false,
         false,
         true,
         "",
         BackendFailure::Kind::unavailable,
         false,
         0},
        {"a push fails",
         {},
         silent,
         true,
         false,
         false,
         true,
         "",
         BackendFailure::Kind::unavailable,
         true,
         0},
        {"the control forward gives no port",
         {{"-s PHONE1 forward tcp:0 localabstract:obrisk_0a1b2c3d_control", {"error: closed\n"}}},
         silent,
         false,
         false,
         false,
         true,
         "adb returned no forward port.",
         BackendFailure::Kind::unavailable,
         true,
         1},
        {"the shell cannot be launched",
         {},
         silent,
         false,
         true,
         false,
         true,
         "",
         BackendFailure::Kind::unavailable,
         true,
         2},
        {"no ready line, the phone stays: the cleanup's doubt is thrown",
         {},
         silent,
         false,
         false,
         false,
         true,
         "The Android agent had to be stopped, so its changes to the device may remain.",
         BackendFailure::Kind::cleanupUnconfirmed,
         true,
         2},
        {"no ready line, the phone left the bridge: the ready failure",
         {},
         silent,
         false,
         false,
         false,
         false,
         "The Android agent didn't start in time.",
         BackendFailure::Kind::unavailable,
         true,
         2},
        {"the agent's error line",
         {},
         "echo 'obrisk-agent error no display'; echo 'obrisk-agent restored'; exit 1",
         false,
         false,
         true,
         true,
         "no display",
         BackendFailure::Kind::unavailable,
         true,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionScene scene;
        VirtualClock clock;
        for (const auto& [command, answers] : c.answers) {
            scene.bridge.answers[command] = answers;
        }
        auto options = c.live ? scene.options(c.script, Clock::live()) : scene.options(c.script, clock);
        if (c.failPush) {
            scene.bridge
                .answers["-s PHONE1 push " + (*options.resources / "agent/obrisk-agent.dex").string() + " " +
                         agentSessionFolder + "/"] = {fails};
        }
        if (c.missingAdb) {
            options.adbExecutable = scene.folder.path() / "no-adb";
        }
        scene.bridge.answers["devices"] = {c.phoneListed ? "List of devices attached\nPHONE1\tdevice\n"
                                                         : "List of devices attached\n"};
        std::string thrown;
        std::optional<BackendFailure::Kind> kind;
        try {
            testing::runStep(AgentSession::start("PHONE1", options), c.live ? nullptr : &clock);
        } catch (const BackendFailure& failure) {
            thrown = failure.message();
            kind = failure.kind();
        } catch (const std::exception& error) {
            thrown = error.what();
        }
        if (!c.message.empty()) {
            EXPECT_EQ(thrown, c.message);
            EXPECT_EQ(kind, c.kind);
        } else {
            EXPECT_FALSE(thrown.empty());
        }
        EXPECT_EQ(scene.bridge.ranCommand(removeFolder), c.removesFolder);
        int removed = 0;
        for (const auto& command : scene.bridge.ran) {
            removed += command.starts_with(removeVideo) ? 1 : 0;
        }
        EXPECT_EQ(removed, c.removedForwards);
    }
}

// A live session with its stand-in agent: the agent's end of both sockets, every control frame it
// read (answering pings), and the quit file once its control stream ended.
struct SessionAgent {
    SessionScene& scene;
    OwnedDescriptor video, control;
    std::mutex mutex;
    std::vector<W::Bytes> frames;
    std::thread reader;
    bool answerPings = true;
    std::condition_variable readingHeld;
    bool holding = false; // under `mutex`: reads wait until it is false again

    void holdReading(bool hold) {
        {
            std::lock_guard lock(mutex);
            holding = hold;
        }
        readingHeld.notify_all();
    }

    explicit SessionAgent(SessionScene& scene) : scene(scene) { }
    ~SessionAgent() {
        if (reader.joinable()) {
            reader.join();
        }
    }
    void accept() {
        video = scene.video.accept();
        control = scene.control.accept();
        reader = std::thread([this] {
            W::Bytes pending;
            std::uint8_t chunk[512];
            auto read = [&] {
                {
                    std::unique_lock lock(mutex);
                    readingHeld.wait(lock, [this] { return !holding; });
                }
                return ::recv(control.get(), chunk, sizeof chunk, 0);
            };
            for (ssize_t got; (got = read()) > 0;) {
                pending.insert(pending.end(), chunk, chunk + got);
                while (pending.size() >= W::frameHeaderSize &&
                       pending.size() >= W::frameHeaderSize + W::getU16(pending.data() + 1)) {
                    std::size_t size = W::frameHeaderSize + W::getU16(pending.data() + 1);
                    W::Bytes frame(pending.begin(), pending.begin() + static_cast<long>(size));
                    pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
                    // Recorded before it is answered: a test reads what came once its ping is answered.
                    W::Bytes pong;
                    if (frame[0] == static_cast<std::uint8_t>(W::Type::ping) && answerPings) {
                        pong.push_back(static_cast<std::uint8_t>(W::Reply::pong));
                        W::putU16(pong, 8);
                        pong.insert(pong.end(), frame.begin() + 3, frame.end());
                    }
                    {
                        std::lock_guard lock(mutex);
                        frames.push_back(std::move(frame));
                    }
                    if (!pong.empty()) {
                        ::send(control.get(), pong.data(), pong.size(), MSG_NOSIGNAL);
                    }
                }
            }
            std::ofstream(scene.quitFile()) << "quit\n";
        });
    }
    std::vector<W::Bytes> received() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::size_t count(W::Type type) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const W::Bytes& f) {
            return f[0] == static_cast<std::uint8_t>(type);
        }));
    }
};

// A live session. Its clock is virtual and moves only when a test moves it: the local shell and the
// stand-in agent answer in real time, however slowly, and no time limit runs out meanwhile.
struct LiveSession {
    VirtualClock clock;
    SessionScene scene;
    SessionAgent agent{scene};
    std::shared_ptr<AgentSession> session;
    std::thread videoReader;

    explicit LiveSession(bool readVideo = true) {
        std::thread accepting([this] { agent.accept(); });
        auto options = scene.options(scene.readyAgent(), clock);
        session = testing::runStep(AgentSession::start("PHONE1", options));
        accepting.join();
        if (readVideo) {
            videoReader = std::thread([session = session] {
                char chunk[256];
                while (::recv(session->videoSocket(), chunk, sizeof chunk, 0) > 0) { }
                session->videoReaderEnded.settle();
            });
        }
    }
    ~LiveSession() {
        std::ofstream(scene.quitFile()) << "quit\n";
        ::shutdown(agent.control.get(), SHUT_RDWR);
        ::shutdown(agent.video.get(), SHUT_RDWR);
        if (videoReader.joinable()) {
            videoReader.join();
        }
        // The stand-in agent ends once it sees the quit file, which goes with the scene's folder:
        // a session never stopped would leave it looking for ever.
        session->shell().exit.wait();
    }
    void stop() { testing::runStep(session->stop()); }
    // Holds the agent's reading and queues more than both ends of the socket buffer take (at most
    // 4 MB sending, far less receiving unread): 10 MB of the longest frames, so nothing sent after
    // them can leave before the agent reads. How many frames.
    std::size_t fillPastTheBuffers() {
        agent.holdReading(true);
        const W::Bytes text = W::text(std::string(W::maxBody, 'x'));
        constexpr std::size_t texts = (10u << 20) / W::maxBody;
        for (std::size_t i = 0; i < texts; ++i) {
            session->send(text);
        }
        return texts;
    }
};

TEST(AgentSession, ALiveSessionCarriesControlInOrderAndEndsClean) {
    LiveSession live;
    // The launch: four arguments to adb, the command as one.
    std::ifstream arguments(live.scene.argumentsFile());
    std::string said((std::istreambuf_iterator<char>(arguments)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "-s\nPHONE1\nshell\n" + AgentSession::agentCommand("0a1b2c3d") + "\n");
    EXPECT_EQ(live.session->ports(),
              (std::vector<std::uint16_t>{live.scene.video.port, live.scene.control.port}));

    // Two senders at once: each message whole, each sender's messages in its order.
    auto sendMany = [&](int sender) {
        for (int n = 0; n < 200; ++n) {
            live.session->send(
                W::text(std::string(1 + n % 50, static_cast<char>('a' + sender)) + std::to_string(n)));
        }
    };
    std::thread first(sendMany, 0), second(sendMany, 1);
    first.join();
    second.join();
    // Two waits at once: consecutive stamps, each answered.
    auto one = std::async(std::launch::async, [&] { testing::runStep(live.session->waitForInjection()); });
    testing::runStep(live.session->waitForInjection());
    one.get();
    auto frames = live.agent.received();
    ASSERT_EQ(frames.size(), 402u) << "every earlier message was read before the pings were answered";
    int next[2] = {0, 0};
    for (std::size_t i = 0; i < 400; ++i) {
        ASSERT_EQ(frames[i][0], static_cast<std::uint8_t>(W::Type::text));
        std::string body(frames[i].begin() + 3, frames[i].end());
        const int sender = body[0] - 'a';
        ASSERT_TRUE(sender == 0 || sender == 1) << body;
        const int n = next[sender]++;
        EXPECT_EQ(body, std::string(1 + n % 50, body[0]) + std::to_string(n)) << "whole and in order";
    }
    std::set<std::uint64_t> stamps{W::getU64(frames[400].data() + 3), W::getU64(frames[401].data() + 3)};
    EXPECT_EQ(stamps, (std::set<std::uint64_t>{1, 2}));

    // A message sent just before the stop comes before the shutdown; the stop removes the session's
    // traces, and a second stop does nothing more.
    live.session->send(W::requestKeyframe());
    live.stop();
    frames = live.agent.received();
    ASSERT_GE(frames.size(), 404u);
    EXPECT_EQ(frames[402], W::requestKeyframe());
    EXPECT_EQ(frames[403], W::shutdown());
    EXPECT_TRUE(live.scene.bridge.ranCommand("-s PHONE1 forward --remove tcp:" +
                                             std::to_string(live.scene.video.port)));
    EXPECT_TRUE(live.scene.bridge.ranCommand("-s PHONE1 forward --remove tcp:" +
                                             std::to_string(live.scene.control.port)));
    EXPECT_TRUE(live.scene.bridge.ranCommand("-s PHONE1 shell rm -rf " + agentSessionFolder));
    EXPECT_EQ(live.session->shell().exit.peek(), (AgentExit{0, false}));
    EXPECT_EQ(::fcntl(live.session->controlSocket(), F_GETFD), -1) << "closed once its reader confirmed";
    std::size_t commands = live.scene.bridge.count();
    live.stop();
    live.session->send(W::requestKeyframe());
    EXPECT_EQ(live.scene.bridge.count(), commands);
}

// The pong's time limit is the agent's to answer in: it runs from when the ping left, not while the
// ping waits behind messages the agent has not read yet.
TEST(AgentSession, APingQueuedBehindUnreadMessagesIsNotTimedWhileItWaits) {
    LiveSession live;
    const std::size_t texts = live.fillPastTheBuffers();
    boost::asio::io_context io;
    auto waited = boost::asio::co_spawn(io, live.session->waitForInjection(), boost::asio::use_future);
    io.poll(); // the wait has begun and is waiting
    live.clock.advance(AgentControlReplies::pongWait * 2);
    live.agent.holdReading(false);
    auto running = boost::asio::make_work_guard(io);
    while (waited.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        io.run_one();
    }
    EXPECT_NO_THROW(waited.get());
    EXPECT_EQ(live.agent.count(W::Type::ping), 1u);
    EXPECT_EQ(live.agent.count(W::Type::text), texts) << "the ping came after every text";
}

// An agent that reads nothing cannot hold what waits on it: a caller's stop ends its wait at once,
// and a write that cannot leave within the send limit breaks the control stream, so the wait fails
// as the agent stopped, and nothing more goes out of frame.
TEST(AgentSession, AnAgentThatReadsNothingHoldsNoWaitBeyondTheStopOrTheSendLimit) {
    LiveSession live;
    live.fillPastTheBuffers();
    boost::asio::io_context io;
    auto running = boost::asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    std::stop_source leaving;
    auto givenUp = boost::asio::co_spawn(io, live.session->waitForInjection(leaving.get_token()),
                                         boost::asio::use_future);
    leaving.request_stop();
    EXPECT_THROW(testing::settled(std::move(givenUp), "the given-up wait"), Cancelled);

    // Nothing is read: the texts' write outlasts the send limit (real time, on the socket's own
    // clock), and the ping behind them never leaves.
    auto failed = boost::asio::co_spawn(io, live.session->waitForInjection(), boost::asio::use_future);
    try {
        testing::settled(std::move(failed), "the wait on an agent that reads nothing");
        ADD_FAILURE() << "the wait was answered";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The Android agent has stopped.");
    }
    running.reset();
    loop.join();
    live.agent.holdReading(false);
    // The stand-in reads what reached it, to the end of the stream the session shut.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(live.scene.quitFile()); }));
    EXPECT_EQ(live.agent.count(W::Type::ping), 0u) << "nothing went out after the broken write";
}

TEST(AgentSession, AReaderThatDoesNotConfirmKeepsTheLeaseAndTheSockets) {
    LiveSession live(false);
    const std::string kept = "Android socket readers did not confirm teardown. The device lease is kept.";
    // Once the control reader confirmed (after the shell's end), the only wait left is the video
    // reader's: time moves on until the stop gives up on it.
    auto stopping = std::async(std::launch::async, [&] { return sessionFailure([&] { live.stop(); }); });
    live.session->drainEnded.wait();
    while (stopping.wait_for(1ms) != std::future_status::ready) {
        if (live.clock.sleeperCount() > 0) {
            live.clock.advanceToNext();
        }
    }
    for (auto failure : {stopping.get(), sessionFailure([&] { live.stop(); })}) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), BackendFailure::Kind::cleanupUnconfirmed);
        EXPECT_EQ(failure->message(), kept);
    }
    EXPECT_EQ(live.agent.count(W::Type::shutdown), 1u);
    EXPECT_NE(::fcntl(live.session->videoSocket(), F_GETFD), -1);
    EXPECT_NE(::fcntl(live.session->controlSocket(), F_GETFD), -1);
    EXPECT_FALSE(live.scene.bridge.ranCommand("-s PHONE1 shell rm -rf " + agentSessionFolder));
}

TEST(AgentSession, ATraceLeftOnThePhoneIsCheckedAgainOnTheNextStop) {
    LiveSession live;
    const std::string remove = "-s PHONE1 forward --remove tcp:" + std::to_string(live.scene.video.port);
    live.scene.bridge.answers[remove] = {std::nullopt, ""};
    live.scene.bridge.answers["forward --list"] = {"PHONE1 tcp:" + std::to_string(live.scene.video.port) +
                                                   " localabstract:obrisk_0a1b2c3d_video\n"};
    auto failure = sessionFailure([&] { live.stop(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), BackendFailure::Kind::cleanupUnconfirmed);
    EXPECT_EQ(failure->message(), "An adb forward couldn't be removed.");
    live.stop();
    EXPECT_EQ(live.agent.count(W::Type::shutdown), 1u) << "the local end ran once";
}

} // namespace
} // namespace obrisk
