// The phone backend over scripted agent sessions, on a virtual clock moved only while the backend
// waits on it: a start that goes live once the first frame was handed on, the ways a connection
// fails, teardown that keeps the lease when the phone cannot be confirmed clean, drops with
// their reconnect schedule, drop budget and final end, and the link loop's switch back to USB.

#include "Devices/Android/Link/AgentLinkLoop.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Devices/Android/Link/AndroidAgentConnection.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Android/Stream/AgentLane.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Android/Stream/AndroidAgentBackend.h"
#include "Devices/Stream/ControllerWork.h"
#include "Devices/Stream/InputGate.h"
#include "MovieProbe.h"
#include "RacingStarts.h"
#include "VideoFixtures.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Log.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace W = AgentWire;
using videofixture::Bytes;

// One small stream shared by every test: a hello, its configuration and its first frame.
const Bytes& firstFrameBytes() {
    static const Bytes bytes = [] {
        auto stream = videofixture::EncodedStream::make({.width = 64, .height = 128, .frames = 2});
        Bytes out = videofixture::helloBytes(stream.hello());
        videofixture::appendPacket(out, W::flagConfig, 0, stream.config);
        videofixture::appendPacket(out, W::flagKeyFrame, 0, stream.frames[0].data);
        return out;
    }();
    return bytes;
}

// An agent session: the video socket's far end is the test's, control messages are recorded.
struct ScriptedChannel final : AgentChannel {
    int ends[2] = {-1, -1};
    std::mutex mutex;
    std::vector<Bytes> sent;
    std::optional<std::string> stopProblem;
    int stops = 0;
    bool readerWorks = false; // the reader has bytes to read: time waits for its outcome
    mutable std::atomic<bool> hungUp{false};

    ScriptedChannel() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~ScriptedChannel() override {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void send(Bytes message) override {
        std::lock_guard lock(mutex);
        sent.push_back(std::move(message));
    }
    boost::asio::awaitable<void> waitForInjection(std::stop_token) override { co_return; }
    boost::asio::awaitable<void> stop() override {
        ++stops;
        if (stopProblem) {
            throw BackendFailure::cleanupUnconfirmed(*stopProblem);
        }
        hangUp();
        co_return;
    }
    int videoSocket() const noexcept override { return ends[0]; }

    void write(const Bytes& bytes) const {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void hangUp() const {
        hungUp = true;
        ::shutdown(ends[1], SHUT_RDWR);
    }
    std::vector<Bytes> messages() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

struct FakeController final : AndroidBackendController {
    explicit FakeController(Clock& clock) : controllerWork(clock) { }
    ControllerWork controllerWork;
    RestartHandler restart;
    int shutdowns = 0;
    ControllerWork& work() override { return controllerWork; }
    boost::asio::awaitable<std::optional<std::string>> shutdown(std::stop_token) override {
        ++shutdowns;
        co_return std::nullopt;
    }
    void setRestartMirror(RestartHandler handler) override { restart = std::move(handler); }
    std::shared_ptr<DeviceController> deviceController() override { return nullptr; }
    // The refusal a device call meets now, or none.
    std::optional<std::string> refusal() {
        try {
            auto admitted = controllerWork.admit();
        } catch (const ControlError& error) {
            return error.reason();
        }
        return std::nullopt;
    }
};

// What one session start does: go live (a channel whose first frame is waiting), or fail.
struct Start {
    enum class Kind { live, silent, closesVideo, closesControl, fails } kind = Kind::live;
    std::string failure = "The Android agent is missing from this build.";
};

// The phone's transports as the debug bridge lists them, changed by the test: a Wi-Fi link, and a
// USB cable that may come and go.
struct ScriptedLinks final : PhoneLinks {
    bool usb = false;
    bool wifi = true;

    explicit ScriptedLinks(AdbRoutes& routes) : PhoneLinks(AdbCommands::over(refuse), routes) { }
    boost::asio::awaitable<std::vector<PhoneTransports>> phones() override {
        PhoneTransports phone{.serial = "PHONE1"};
        if (usb) {
            phone.usb = AdbEntry{.token = "PHONE1", .state = "device", .link = AdbLink::usb};
        }
        if (wifi) {
            phone.wifi = AdbEntry{.token = "192.168.1.20:37099", .state = "device", .link = AdbLink::wifi};
        }
        co_return std::vector<PhoneTransports>{phone};
    }
    static boost::asio::awaitable<std::string> refuse(std::vector<std::string>, Clock::Duration) {
        throw std::runtime_error("no bridge in this test");
        co_return "";
    }
};

struct BackendScene {
    LoopMainExecutor main;
    VirtualClock clock;
    AdbRoutes routes;
    ScriptedLinks links{routes};
    std::vector<LinkState> linkStates;
    std::shared_ptr<HeadlessAndroidView> view = std::make_shared<HeadlessAndroidView>();
    std::deque<Start> starts; // the next session starts; empty: live
    std::vector<std::shared_ptr<ScriptedChannel>> channels;
    std::vector<Clock::TimePoint> startTimes;
    std::vector<std::shared_ptr<FakeController>> controllers;
    std::vector<std::string> phases, ends;
    bool listed = true; // whether the debug bridge lists the phone
    std::shared_ptr<AndroidAgentBackend> backend;

    // With `scriptedLinks`, the phone's route and its USB checks come from `links`.
    explicit BackendScene(DeviceKind kind = DeviceKind::androidPhone, bool scriptedLinks = false,
                          std::shared_ptr<AndroidCornerCare> corners = nullptr) {
        AndroidAgentBackend::Options options{
            .serial = "PHONE1", .kind = kind, .main = &main, .clock = &clock};
        options.corners = std::move(corners);
        if (scriptedLinks) {
            options.links = &links;
        }
        options.adb = [](std::vector<std::string>, Clock::Duration) -> boost::asio::awaitable<std::string> {
            co_return "";
        };
        options.routes = &routes;
        options.listDevices = [this](Clock::Duration) -> boost::asio::awaitable<std::string> {
            co_return listed ? "List of devices attached\nPHONE1\tdevice usb:1-1 transport_id:3\n"
                             : "List of devices attached\n";
        };
        options.view = view;
        options.startSession = [this](std::string) -> boost::asio::awaitable<std::shared_ptr<AgentChannel>> {
            startTimes.push_back(clock.now());
            Start start = starts.empty() ? Start{} : starts.front();
            if (!starts.empty()) {
                starts.pop_front();
            }
            if (start.kind == Start::Kind::fails) {
                throw BackendFailure::unavailable(start.failure);
            }
            auto channel = std::make_shared<ScriptedChannel>();
            channels.push_back(channel);
            if (start.kind == Start::Kind::live) {
                channel->readerWorks = true;
                channel->write(firstFrameBytes());
            } else if (start.kind == Start::Kind::closesVideo) {
                channel->readerWorks = true;
                channel->write(videofixture::helloBytes({W::Codec::h264, 64, 128, 0, 30}));
                channel->hangUp();
            } else if (start.kind == Start::Kind::closesControl) {
                channel->drainEnded.settle();
            }
            co_return channel;
        };
        options.makeController = [this](AndroidControllerParts) {
            controllers.push_back(std::make_shared<FakeController>(clock));
            return controllers.back();
        };
        backend = AndroidAgentBackend::make(std::move(options));
        backend->onPhase = [this](const std::string& phase) { phases.push_back(phase); };
        backend->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
        backend->onLink = [this](const LinkState& state) { linkStates.push_back(state); };
    }
    ~BackendScene() {
        for (auto& channel : channels) {
            channel->hangUp();
        }
        backend.reset();
        main.poll();
    }

    // Runs the main loop until `done`; virtual time moves on, to the next sleeper, only while the
    // loop is idle and `mayAdvance` allows it.
    void pump(const std::function<bool()>& done, const std::function<bool()>& mayAdvance) {
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the backend did not get there";
            if (main.poll() > 0) {
                continue;
            }
            if (mayAdvance() && clock.sleeperCount() > 0) {
                clock.advanceToNext();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    // Virtual time stands still while the newest session's first frame, or its hang-up, is on its
    // way through the reader (real time, however slow the machine): a time limit cannot run out,
    // nor the drop window pass, before the backend could have seen it.
    bool timeMayMove() {
        auto lane =
            std::dynamic_pointer_cast<AgentLane>(backend ? backend->connection()->current() : nullptr);
        if (!lane || channels.empty() || !channels.back()->readerWorks) {
            return true;
        }
        const auto& newest = channels.back();
        if (newest->videoReaderEnded.isSettled()) {
            return true;
        }
        return !newest->hungUp && lane->reader()->frameCount() > 0;
    }
    void pump(const std::function<bool()>& done) {
        pump(done, [this] { return timeMayMove(); });
    }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        pump([&] { return future.wait_for(0s) == std::future_status::ready; });
        return future.get();
    }
    std::optional<BackendFailure> failure(boost::asio::awaitable<void> work) {
        try {
            run(std::move(work));
        } catch (const BackendFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

TEST(AndroidAgentBackend, AStartGoesLiveAtTheFirstFrameAndItsStopConfirmsTheTeardown) {
    BackendScene scene;
    scene.routes.set({"PHONE1", AdbLink::usb}, "PHONE1");
    scene.run(scene.backend->start());
    ASSERT_TRUE(scene.backend->ready());
    EXPECT_EQ(scene.phases, std::vector<std::string>{std::string(AndroidSessionTexts::live)});
    ASSERT_EQ(scene.controllers.size(), 1u);
    EXPECT_EQ(scene.controllers[0]->refusal(), std::nullopt) << "device calls are admitted once live";
    EXPECT_FALSE(scene.view->dimmed());
    EXPECT_EQ(scene.backend->connection()->current() != nullptr, true);

    // The hello sized the picture; the person's input and the buttons reach the session.
    scene.pump([&] { return scene.view->videoSize().has_value(); });
    EXPECT_EQ(scene.view->videoSize(), (PictureSize{64, 128}));
    auto& channel = *scene.channels[0];
    EXPECT_TRUE(scene.view->personSends(W::text("hi")));
    scene.backend->press(HardwareButton::home);
    scene.backend->press(HardwareButton::sideButton);
    scene.backend->press(HardwareButton::lock);
    EXPECT_EQ(
        channel.messages(),
        (std::vector<Bytes>{W::text("hi"), W::key(W::KeyAction::down, 3, 0), W::key(W::KeyAction::up, 3, 0),
                            W::key(W::KeyAction::down, 26, 0), W::key(W::KeyAction::up, 26, 0)}));

    scene.run(scene.backend->stop());
    EXPECT_EQ(channel.stops, 1);
    EXPECT_EQ(scene.controllers[0]->shutdowns, 1);
    EXPECT_EQ(scene.phases.back(), "Stopped: teardown confirmed.");
    EXPECT_FALSE(scene.routes.route("PHONE1")) << "a confirmed teardown forgets the phone's routes";
    EXPECT_EQ(scene.backend->controller(), nullptr);
    EXPECT_FALSE(scene.view->personSends(W::text("late")))
        << "the person's input goes nowhere after the stop";
    EXPECT_TRUE(scene.ends.empty());
}

// A corner care that answers as told and counts its calls.
struct ScriptedCorners final : AndroidCornerCare {
    std::optional<std::string> notice;
    std::optional<double> fraction;
    std::optional<std::string> restoreProblem;
    int inspections = 0, restores = 0;
    boost::asio::awaitable<std::optional<std::string>> recoverAndInspect() override {
        ++inspections;
        co_return notice;
    }
    boost::asio::awaitable<std::optional<double>> radiusFraction() override { co_return fraction; }
    boost::asio::awaitable<std::optional<std::string>> restore() override {
        ++restores;
        co_return restoreProblem;
    }
};

TEST(AndroidAgentBackend, TheCornersAreMeasuredAtTheStartAndPutBackAtTheStop) {
    auto corners = std::make_shared<ScriptedCorners>();
    corners->notice = "The emulator's actual AVD name is unknown; corner settings are unchanged.";
    corners->fraction = 0.12;
    BackendScene scene(DeviceKind::androidPhone, false, corners);
    std::vector<std::string> notices;
    scene.backend->onNotice = [&notices](const std::string& text) { notices.push_back(text); };
    scene.routes.set({"PHONE1", AdbLink::usb}, "PHONE1");
    scene.run(scene.backend->start());
    EXPECT_EQ(scene.view->radiusFraction(), 0.12);
    EXPECT_EQ(notices, std::vector<std::string>{*corners->notice});
    EXPECT_EQ(corners->restores, 0);

    corners->restoreProblem = "Android's original rounded corner setting could not be restored: gone.";
    EXPECT_EQ(scene.failure(scene.backend->stop()),
              BackendFailure::cleanupUnconfirmed(*corners->restoreProblem));
    EXPECT_EQ(corners->restores, 1);

    // A first connection that fails puts the corners back before it says so.
    auto failing = std::make_shared<ScriptedCorners>();
    BackendScene refused(DeviceKind::androidPhone, false, failing);
    refused.starts = {Start{Start::Kind::fails}};
    EXPECT_TRUE(refused.failure(refused.backend->start()));
    EXPECT_EQ(failing->restores, 1);
    EXPECT_EQ(refused.view->radiusFraction(), std::nullopt) << "no measured corners, the view keeps its own";
}

TEST(AndroidAgentBackend, AConnectionThatNeverGoesLiveFailsTheStartWithItsReason) {
    struct Case {
        Start::Kind kind;
        std::string reason;
    };
    const std::vector<Case> cases{
        {Start::Kind::silent, "The Android stream did not enqueue a fresh frame."},
        {Start::Kind::closesVideo, "The Android agent disconnected."},
        {Start::Kind::closesControl, "The Android control socket disconnected."},
        {Start::Kind::fails, "The Android agent is missing from this build."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        BackendScene scene;
        scene.starts = {Start{c.kind}};
        const Clock::TimePoint begun = scene.clock.now();
        EXPECT_EQ(scene.failure(scene.backend->start()), BackendFailure::unavailable(c.reason));
        if (c.kind == Start::Kind::silent) {
            EXPECT_EQ(scene.clock.now() - begun, AgentStartup::firstFrameLimit);
        } else {
            EXPECT_LT(scene.clock.now() - begun, 1s) << "well before the frame's time limit";
        }
        EXPECT_FALSE(scene.backend->ready());
        EXPECT_EQ(scene.backend->connection()->current(), nullptr);
        EXPECT_EQ(scene.backend->controller(), nullptr);
        if (!scene.channels.empty()) {
            EXPECT_EQ(scene.channels[0]->stops, 1) << "the half-started session is ended";
            EXPECT_EQ(scene.controllers.at(0)->shutdowns, 1);
        }
        EXPECT_TRUE(scene.phases.empty());
    }
}

TEST(AndroidAgentBackend, ATeardownThatCannotBeConfirmedKeepsTheLeaseAndTheRoutes) {
    BackendScene scene;
    scene.routes.set({"PHONE1", AdbLink::usb}, "PHONE1");
    scene.run(scene.backend->start());
    scene.channels[0]->stopProblem = "The Android agent could not be confirmed stopped.";
    EXPECT_EQ(scene.failure(scene.backend->stop()),
              BackendFailure::cleanupUnconfirmed("The Android agent could not be confirmed stopped."));
    EXPECT_EQ(
        scene.phases.back(),
        "Teardown uncertain: The Android agent could not be confirmed stopped.. The device lease is kept.");
    EXPECT_TRUE(scene.routes.route("PHONE1"));
    scene.channels[0]->stopProblem.reset();
}

TEST(AndroidAgentBackend, FailedReconnectAttemptsFollowTheScheduleThenEndTheStream) {
    BackendScene scene;
    scene.run(scene.backend->start());
    auto& controller = *scene.controllers[0];
    for (int n = 0; n < 5; ++n) {
        scene.starts.push_back(Start{Start::Kind::fails, "No agent " + std::to_string(n + 1) + "."});
    }
    scene.channels[0]->drainEnded.settle(); // the agent's control channel closes
    scene.pump([&] { return scene.backend->isReconnecting(); });
    const Clock::TimePoint dropped = scene.clock.now();
    EXPECT_EQ(scene.phases.back(), "Reconnecting: The Android control socket disconnected.");
    EXPECT_TRUE(scene.view->dimmed());
    EXPECT_EQ(controller.refusal(), "The Android stream is reconnecting.");
    EXPECT_FALSE(scene.view->personSends(W::text("lost"))) << "the person's input goes nowhere meanwhile";

    scene.pump([&] { return !scene.ends.empty(); });
    ASSERT_EQ(scene.startTimes.size(), 6u);
    std::vector<Clock::Duration> gaps;
    gaps.push_back(scene.startTimes[1] - dropped);
    for (std::size_t i = 2; i < scene.startTimes.size(); ++i) {
        gaps.push_back(scene.startTimes[i] - scene.startTimes[i - 1]);
    }
    EXPECT_EQ(gaps, (std::vector<Clock::Duration>{250ms, 500ms, 1s, 2s, 2s}));
    EXPECT_EQ(scene.ends, std::vector<std::string>{"Android reconnect failed after 5 attempts: No agent 5."});
    EXPECT_TRUE(scene.backend->ended());
    EXPECT_FALSE(scene.backend->isReconnecting());
    EXPECT_EQ(std::count(scene.phases.begin(), scene.phases.end(), "Reconnect failed: No agent 3."), 1);
    EXPECT_NE(std::find(scene.phases.begin(), scene.phases.end(),
                        "Reconnecting (5/5): restarting the Android stream after a connection drop."),
              scene.phases.end());
    EXPECT_EQ(controller.refusal(), "The Android stream is reconnecting.")
        << "the controller stays suspended";
    scene.run(scene.backend->stop());
}

TEST(AndroidAgentBackend, AReconnectThatComesBackKeepsTheControllerAndFollowsTheNewSession) {
    BackendScene scene;
    scene.run(scene.backend->start());
    scene.backend->gate()->begin([] {});
    scene.channels[0]->hangUp(); // the agent died: its video ends
    scene.pump([&] { return scene.channels.size() == 2 && scene.backend->ready(); });
    EXPECT_EQ(scene.controllers.size(), 1u) << "one controller across reconnects";
    EXPECT_EQ(scene.controllers[0]->refusal(), std::nullopt);
    EXPECT_EQ(scene.channels[0]->stops, 1);
    EXPECT_TRUE(scene.backend->gate()->interrupted()) << "the drop stopped the agent's gesture";
    EXPECT_FALSE(scene.backend->gate()->personTouching()) << "the new live session frees the gate";
    EXPECT_FALSE(scene.view->dimmed());
    EXPECT_TRUE(scene.view->personSends(W::text("back")));
    // The new session resumes the bitrate ladder's rung (the lowest for this small picture, which
    // also keeps the picture small), then carries the person's input.
    EXPECT_EQ(scene.channels[1]->messages(),
              (std::vector<Bytes>{W::bitrate(1'500'000), W::maxSize(960), W::text("back")}));
    EXPECT_EQ(scene.backend->policy().attempts, 0);
    EXPECT_EQ(scene.phases.back(), std::string(AndroidSessionTexts::live));
    scene.run(scene.backend->stop());
    EXPECT_EQ(scene.channels[1]->stops, 1);
}

TEST(AndroidAgentBackend, TheFifthDropInTwoMinutesEndsTheStreamEvenAfterGoodReconnects) {
    BackendScene scene;
    scene.run(scene.backend->start());
    for (std::size_t drop = 1; drop <= 4; ++drop) {
        scene.channels.back()->hangUp();
        scene.pump([&] { return scene.channels.size() == drop + 1 && scene.backend->ready(); });
    }
    scene.channels.back()->drainEnded.settle();
    scene.pump([&] { return !scene.ends.empty(); });
    EXPECT_EQ(scene.ends, std::vector<std::string>{"The connection dropped 5 times in 2 minutes: "
                                                   "The Android control socket disconnected."});
    EXPECT_EQ(scene.channels.size(), 5u) << "no attempt after the fifth drop";
    scene.run(scene.backend->stop());
}

TEST(AndroidAgentBackend, APhoneThatLeftTheBridgeEndsWithTheTransportMessage) {
    BackendScene scene;
    scene.run(scene.backend->start());
    scene.listed = false;
    scene.channels[0]->hangUp();
    scene.pump([&] { return !scene.ends.empty(); });
    EXPECT_EQ(scene.ends,
              std::vector<std::string>{
                  // No route was ever found: a phone's unknown link counts as USB.
                  "PHONE1 lost its USB link and no Wi-Fi link was found. On the phone, turn on "
                  "Settings > Developer options > Wireless debugging, then pair this computer with Pair "
                  "over Wi-Fi."});
    EXPECT_EQ(scene.startTimes.size(), 1u);
    scene.run(scene.backend->stop());
}

TEST(AndroidAgentBackend, AnAttemptWhoseCleanupIsInDoubtEndsAtOnceAndTheStopKeepsTheLease) {
    BackendScene scene;
    scene.run(scene.backend->start());
    scene.starts = {Start{Start::Kind::silent}};
    scene.channels[0]->hangUp();
    // The second session never shows a frame, and its teardown cannot be confirmed.
    scene.pump([&] { return scene.channels.size() == 2; });
    scene.channels[1]->stopProblem = "The agent's folder is still on the phone.";
    scene.pump([&] { return !scene.ends.empty(); });
    EXPECT_EQ(scene.ends, std::vector<std::string>{"The agent's folder is still on the phone."});
    EXPECT_EQ(scene.startTimes.size(), 2u);
    scene.channels[1]->stopProblem.reset();
    EXPECT_EQ(scene.failure(scene.backend->stop()),
              BackendFailure::cleanupUnconfirmed("The agent's folder is still on the phone."));
}

TEST(AndroidAgentBackend, TeardownDuringAReconnectWaitEndsItWithoutAnEnd) {
    BackendScene scene;
    scene.run(scene.backend->start());
    scene.starts = {Start{Start::Kind::fails, "No agent."}};
    scene.channels[0]->hangUp();
    scene.pump(
        [&] {
            return scene.startTimes.size() == 2 && scene.backend->isReconnecting() &&
                   scene.clock.sleeperCount() > 0;
        },
        [&] { return scene.startTimes.size() < 2; });
    scene.run(scene.backend->prepareForTeardown());
    EXPECT_FALSE(scene.backend->isReconnecting());
    scene.run(scene.backend->stop());
    EXPECT_TRUE(scene.ends.empty());
    EXPECT_EQ(scene.startTimes.size(), 2u);
}

TEST(AndroidAgentBackend, ARestartAsksForAReconnectAndReportsItsOutcome) {
    BackendScene scene;
    scene.run(scene.backend->start());
    auto restart = scene.controllers[0]->restart;
    ASSERT_TRUE(restart);
    EXPECT_EQ(scene.run(restart()), std::nullopt);
    EXPECT_EQ(scene.channels.size(), 2u);
    EXPECT_TRUE(scene.backend->ready());
    EXPECT_NE(std::find(scene.phases.begin(), scene.phases.end(), "Reconnecting: Reconnect requested"),
              scene.phases.end());

    scene.run(scene.backend->prepareForTeardown());
    EXPECT_EQ(scene.run(restart()), "The stream isn't live.");
    scene.run(scene.backend->stop());
    scene.backend.reset();
    EXPECT_EQ(scene.run(restart()), "The session has ended.");
}

// The link loop of a stream over Wi-Fi, ticking once a second in virtual time: the agent starts at
// 8 Mbit/s, every third tick asks whether USB is back, a check that finds the person's finger on
// the picture starts the count again, and the third good check in a row switches the stream to
// USB through a reconnect, which forgets the Wi-Fi ladder.
TEST(AndroidAgentBackend, AWiFiStreamSwitchesBackToUSBAfterThreeGoodChecksInARow) {
    BackendScene scene(DeviceKind::androidPhone, true);
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view category, std::string_view message) {
        if (category == "connection") {
            logged.emplace_back(message);
        }
    });
    struct SinkReset {
        ~SinkReset() { setLogSink({}); }
    } sinkReset;
    scene.run(scene.backend->start());
    ASSERT_TRUE(scene.backend->ready());
    const Clock::TimePoint live = scene.clock.now();
    EXPECT_EQ(scene.backend->linkName(), "Wi-Fi");
    scene.pump([&] { return !scene.channels[0]->messages().empty(); });
    EXPECT_EQ(scene.channels[0]->messages(), std::vector<Bytes>{W::bitrate(8'000'000)});
    EXPECT_EQ(scene.linkStates.back(), (LinkState{"Wi-Fi", 8'000'000, "Auto"}));

    const AgentLinkLoop& steering = scene.backend->linkSteering();
    scene.pump([&] { return steering.ticks() == 3; });
    EXPECT_EQ(steering.usbCount(), 0) << "no cable yet";
    scene.links.usb = true;
    scene.view->setTouching(true);
    scene.pump([&] { return steering.ticks() == 6; });
    EXPECT_EQ(steering.usbCount(), 0) << "the person's finger is on the picture";
    scene.view->setTouching(false);
    scene.pump([&] { return steering.ticks() == 12; });
    EXPECT_EQ(steering.usbCount(), 2);
    EXPECT_FALSE(scene.backend->isReconnecting());

    scene.pump([&] { return scene.backend->isReconnecting(); });
    EXPECT_EQ(scene.clock.now() - live, 15s) << "the checks of ticks 9, 12 and 15";
    EXPECT_EQ(scene.phases.back(), "Reconnecting: USB is back, so the stream is switching from Wi-Fi.");
    scene.pump([&] {
        return scene.channels.size() == 2 && scene.backend->ready() &&
               scene.linkStates.back().link == "USB" && scene.linkStates.back().bitrate.has_value();
    });
    EXPECT_EQ(scene.channels[0]->stops, 1);
    EXPECT_EQ(scene.routes.route("PHONE1")->link, AdbLink::usb);
    // Over USB the agent keeps its own starting bitrate (this small picture's estimate, the lowest
    // one): nothing is sent, and the Wi-Fi ladder's rung is not resumed.
    EXPECT_EQ(scene.linkStates.back(), (LinkState{"USB", 1'000'000, "Auto"}));
    EXPECT_EQ(scene.channels[1]->messages(), std::vector<Bytes>{});
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Link is now USB"), logged.end());
    EXPECT_TRUE(scene.ends.empty());

    // On USB the loop no longer asks for the cable.
    const int ticks = steering.ticks();
    scene.pump([&] { return steering.ticks() >= ticks + 6; });
    EXPECT_EQ(steering.usbCount(), 0);
    EXPECT_EQ(scene.channels.size(), 2u);
    scene.run(scene.backend->stop());
}

// Each loop keeps its own counts: two good checks of a session that then reconnected (over Wi-Fi:
// the cable went again) bring the new session's switch no nearer, which takes three checks of its
// own, on its own ticks 3, 6 and 9.
TEST(AndroidAgentBackend, ALoopOverAReconnectedSessionCountsItsUSBChecksAfresh) {
    BackendScene scene(DeviceKind::androidPhone, true);
    scene.run(scene.backend->start());
    const AgentLinkLoop& steering = scene.backend->linkSteering();
    scene.links.usb = true;
    scene.pump([&] { return steering.usbCount() == 2; });
    scene.links.usb = false;
    auto restart = scene.controllers[0]->restart;
    ASSERT_TRUE(restart);
    EXPECT_EQ(scene.run(restart()), std::nullopt);
    ASSERT_EQ(scene.channels.size(), 2u);
    ASSERT_EQ(scene.backend->linkName(), "Wi-Fi");
    const Clock::TimePoint live = scene.clock.now();
    EXPECT_EQ(steering.usbCount(), 0);
    scene.links.usb = true;
    scene.pump([&] { return scene.backend->isReconnecting(); });
    EXPECT_EQ(scene.clock.now() - live, 9s) << "the new loop's checks of ticks 3, 6 and 9";
    scene.pump([&] { return scene.channels.size() == 3 && scene.backend->ready(); });
    scene.run(scene.backend->stop());
}

TEST(AndroidAgentBackend, ThePictureQualityChosenByTitlePinsTheStreamAndIsPublished) {
    BackendScene scene(DeviceKind::androidPhone, true);
    scene.run(scene.backend->start());
    ASSERT_TRUE(scene.backend->ready());
    scene.pump([&] { return !scene.channels[0]->messages().empty(); });
    ASSERT_EQ(scene.linkStates.back(), (LinkState{"Wi-Fi", 8'000'000, "Auto"}));
    AndroidLinkReporting& reporting = *scene.backend;

    const std::size_t published = scene.linkStates.size();
    reporting.setQuality("Bogus");
    EXPECT_EQ(scene.linkStates.size(), published) << "an unknown title changes nothing";

    reporting.setQuality("High");
    EXPECT_EQ(scene.linkStates.back(), (LinkState{"Wi-Fi", 20'000'000, "High"}));
    EXPECT_EQ(scene.channels[0]->messages().back(), W::bitrate(20'000'000));
    const std::size_t sent = scene.channels[0]->messages().size();
    reporting.setQuality("High");
    EXPECT_EQ(scene.channels[0]->messages().size(), sent) << "the mode in force sends nothing";
    EXPECT_EQ(scene.linkStates.back(), (LinkState{"Wi-Fi", 20'000'000, "High"})) << "but publishes again";
    EXPECT_EQ(scene.linkStates.size(), published + 2);
    scene.run(scene.backend->stop());
}

TEST(AndroidAgentBackend, TheLaneRecordsOnceAtATimeAndGivesTheDecodedPictureAtItsOwnSize) {
    BackendScene scene;
    scene.run(scene.backend->start());
    auto lane = scene.backend->connection();
    auto controlFailure = [&](auto call) -> std::optional<ControlError> {
        try {
            scene.run(std::move(call));
        } catch (const ControlError& error) {
            return error;
        }
        return std::nullopt;
    };
    RasterImage picture = scene.run(lane->frame(100));
    EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(64, 128))
        << "the stream's size, not scaled";
    EXPECT_TRUE(scene.run(lane->frameIdentity()).has_value());

    PrivateFolder folder("lane-recording");
    scene.run(lane->startRecording(folder.path() / "clip.mp4"));
    EXPECT_EQ(controlFailure(lane->startRecording(folder.path() / "other.mp4")),
              ControlError::busy("This device is already recording."));
    auto messages = scene.channels[0]->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), W::requestKeyframe()), 1)
        << "one key-frame request";
    try {
        scene.run(lane->stopRecording()); // a recording without a key frame may fail to finish
    } catch (const std::exception&) { }
    EXPECT_EQ(controlFailure(lane->stopRecording()), ControlError::failed("This device isn't recording."));
    scene.run(scene.backend->stop());
}

// Two agents start a recording at once: the start refused as busy has not touched its file.
TEST(AndroidAgentBackend, AStartRefusedAsBusyLeavesItsFileAsItWas) {
    BackendScene scene;
    scene.run(scene.backend->start());
    auto lane = scene.backend->connection();
    PrivateFolder folder("lane-racing");
    testing::expectBusyStartsKeepTheirFiles(
        [&](std::filesystem::path file) { return lane->startRecording(std::move(file)); },
        [&] {
            try {
                scene.run(lane->stopRecording()); // a recording without a key frame may fail to finish
            } catch (const std::exception&) { }
        },
        folder.path());
    scene.run(scene.backend->stop());
}

// An agent recording takes the stream's samples off the backend's packet feed and writes them as
// they came, without decoding; a clip subscribed to the same feed meanwhile gets its pictures only.
TEST(AndroidAgentBackend, TheLaneRecordsTheStreamAsItCameWhileAClipTakesItsPictures) {
    BackendScene scene;
    scene.run(scene.backend->start());
    auto lane = scene.backend->connection();
    std::atomic<int> pictures{0};
    std::atomic<int> samples{0};
    PacketSubscription clip = scene.backend->packetFeed()->subscribe(
        [](const EncodedSample&) {},
        [&](const EncodedSample& sample, bool) { ++(sample.picture ? pictures : samples); });

    PrivateFolder folder("lane-recording");
    scene.run(lane->startRecording(folder.path() / "clip.mp4"));
    EXPECT_FALSE(scene.backend->packetFeed()->kept()) << "the samples are kept nowhere";
    auto stream = videofixture::EncodedStream::make({.width = 64, .height = 128, .frames = 4});
    Bytes bytes;
    videofixture::appendPacket(bytes, W::flagHello | W::flagConfig, 0,
                               videofixture::helloBytes(stream.hello()));
    videofixture::appendStream(bytes, stream);
    const int before = pictures.load();
    scene.channels[0]->write(bytes);
    scene.pump([&] { return pictures.load() >= before + 4; });
    std::filesystem::path file = scene.run(lane->stopRecording());

    MovieProbe probe = MovieProbe::read(file);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.frames, 4);
    EXPECT_EQ(std::pair(probe.width, probe.height), std::pair(64, 128));
    EXPECT_EQ(samples.load(), 0) << "a clip takes pictures, never the stream's samples";
    EXPECT_FALSE(scene.backend->packetFeed()->samplesWanted()) << "the recording let go of the samples";
    clip.reset();
    scene.run(scene.backend->stop());
}

} // namespace
} // namespace obrisk
