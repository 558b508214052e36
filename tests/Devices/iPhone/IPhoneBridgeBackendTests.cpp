// The bridge backend against the testbed iPhone's stand-in bridge, run as the app runs it.
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Metrics.h"
#include "Devices/Stream/InputGate.h"
#include "Devices/iPhone/Controller/IPhoneController.h"
#include "Devices/iPhone/Session/IPhoneBridgeBackend.h"
#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"
#include "Devices/iPhone/Stream/IPhoneRecording.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Environment.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "Runtime/Signals.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path bridgeProgram = std::filesystem::path(OBRISK_BIN_DIR) / "obrisk-iphone-bridge";

// Whether a child of this process (a bridge) is still there.
bool hasChildren() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        if (children >> pid) {
            return true;
        }
    }
    return false;
}

struct BackendRun {
    LoopMainExecutor main;
    PrivateFolder home{"testbed-iphone"};
    VirtualClock virtualClock;
    bool useVirtualClock = false;
    // The frame-rate trace, on a clock of the test's own; the process's when absent.
    Metrics* metrics = nullptr;

    // A bridge that outlived its backend's patience is still read on a pool thread, which times its
    // last reads on this run's clock and posts its end to this run's main loop: both stay until the
    // bridge has gone and its reader has had a moment to finish.
    ~BackendRun() {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < limit) {
            main.runUntil([] { return false; }, 20ms);
            if (useVirtualClock) {
                virtualClock.advance(1s);
            }
            if (hasChildren()) {
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince > 300ms) {
                break;
            }
        }
    }

    std::map<std::string, std::string>
    environment(std::vector<std::pair<std::string, std::string>> knobs = {}) {
        auto env = processEnvironment();
        std::erase_if(env,
                      [](const auto& entry) { return entry.first.starts_with("OBRISK_TESTBED_IPHONE_"); });
        env["OBRISK_TESTBED_IPHONE_HOME"] = home.path().string();
        env["OBRISK_TESTBED_IPHONE_STATUS_TIME"] = "9:41"; // no new picture when a minute turns
        for (auto& [key, value] : knobs) {
            env[key] = value;
        }
        return env;
    }
    std::string udid() {
        auto env = environment();
        std::vector<std::string> flat;
        for (const auto& [key, value] : env) {
            flat.push_back(key + "=" + value);
        }
        auto listed = testing::runChild(bridgeProgram.string(), {"--list"}, {}, &flat);
        const auto at = listed.out.find("\"udid\":\"");
        return listed.out.substr(at + 8, listed.out.find('"', at + 8) - at - 8);
    }
    std::shared_ptr<IPhoneBridgeBackend> make(std::vector<std::pair<std::string, std::string>> knobs = {},
                                              std::function<void(bool)> reconnecting = {}) {
        ignoreSigpipe();
        return IPhoneBridgeBackend::make(
            {.udid = udid(),
             .main = &main,
             .clock = useVirtualClock ? static_cast<Clock*>(&virtualClock) : &Clock::live(),
             .bridge = bridgeProgram,
             .environment = environment(std::move(knobs)),
             .reconnecting = std::move(reconnecting),
             .metrics = metrics});
    }
    // Runs the main loop until `work` is done; a virtual clock moves a second every 20 real ms for
    // its first 21 s (past the first picture's limit), then every 200 ms: a bridge's exit takes real
    // time, which a loaded machine can stretch past a few hundredths of a second.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        const auto limit = std::chrono::steady_clock::now() + 60s;
        const auto began = virtualClock.now();
        while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limit) {
            const auto slice = virtualClock.now() - began < 21s ? 20ms : 200ms;
            main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, slice);
            if (useVirtualClock) {
                virtualClock.advance(1s);
            }
        }
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        return future.get();
    }
    // Runs the main loop in short turns until `done` holds, up to `limit`: what it waits for may
    // post nothing to the loop.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            main.runUntil(done, 20ms);
        }
        return true;
    }
    template <class T>
    std::string failure(boost::asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const BackendFailure& error) {
            return error.what();
        }
        return "";
    }
};

TEST(IPhoneBridgeBackend, ArgumentsNameTheLinkAndTheRoutes) {
    using Env = std::map<std::string, std::string>;
    using Args = std::vector<std::string>;
    EXPECT_EQ(IPhoneBridgeBackend::arguments("U", {}, false, std::nullopt),
              (Args{"--udid", "U", "--link", "auto"}));
    EXPECT_EQ(
        IPhoneBridgeBackend::arguments("U", Env{{"IPHONE_LINK", "network"}}, true, CoreDeviceRoute{"X"}),
        (Args{"--udid", "U", "--link", "network", "--direct-stdin", "--system-uuid", "X"}));
    // Whatever else it holds is passed on as it stands, as the value of --link.
    for (const std::string link : {"usb", "bluetooth", "--list", "usb --direct-stdin", ""}) {
        EXPECT_EQ(IPhoneBridgeBackend::arguments("U", Env{{"IPHONE_LINK", link}}, false, std::nullopt),
                  (Args{"--udid", "U", "--link", link}))
            << link;
    }
}

TEST(IPhoneBridgeBackend, StartsLiveTakesInputAndStopsConfirmed) {
    BackendRun run;
    VirtualClock traceClock;
    const std::filesystem::path trace = run.home.path() / "metrics.jsonl";
    Metrics metrics(trace, traceClock);
    run.metrics = &metrics;
    auto backend = run.make();
    // Pictures come on the frame thread.
    std::atomic<std::size_t> pictures{0};
    auto watching = backend->frameFeed()->subscribe([&](const DeviceFrame&) { ++pictures; });
    EXPECT_EQ(run.failure(backend->screenshot()), "Waiting for a fresh iPhone frame.");
    StreamStatus idle = backend->streamStatus();
    EXPECT_EQ(idle.frames, std::nullopt) << "no decoder before the start";
    EXPECT_EQ(idle.codec, "HEVC");
    EXPECT_TRUE(idle.bitrateIsObserved);
    EXPECT_EQ(idle.bitrate, std::nullopt);
    run.run(backend->start());
    EXPECT_EQ(backend->linkName(), "USB");
    // The bridge's statistics line of each second gives the observed bit rate of a healthy link.
    // The statistics reach the diagnostics on the reading thread and post nothing to the main loop.
    ASSERT_TRUE(run.pumpUntil([&] { return backend->streamStatus().bitrate.has_value(); }));
    StreamStatus live = backend->streamStatus();
    EXPECT_GE(live.frames.value_or(0), 1) << "the first picture is a change";
    EXPECT_FALSE(live.slow);
    EXPECT_FALSE(live.lowered);
    EXPECT_FALSE(backend->isReconnecting());
    EXPECT_EQ(backend->pictureSize(), (PictureSize{1170, 2532}));
    RasterImage shot = run.run(backend->screenshot());
    EXPECT_EQ(shot.width, 1170);
    EXPECT_EQ(shot.height, 2532);

    // Each new picture counts for the frame rate of the iPhone's lane: a second after the first,
    // the one the lock press shows writes the rate.
    metrics.flush();
    traceClock.advance(1s);
    const std::size_t before = pictures;
    backend->press(HardwareButton::lock);
    EXPECT_TRUE(run.main.runUntil([&] { return pictures > before; }, 20s)) << "the lock press shows";
    EXPECT_TRUE(run.pumpUntil([&] {
        metrics.flush();
        std::optional<std::string> written = readWholeFile(trace);
        return written && written->find(R"({"metric":"fps","lane":"iPhone","ms":)") != std::string::npos;
    })) << readWholeFile(trace).value_or("(no trace)");

    bool ended = false;
    backend->onEnd = [&](const std::string&) { ended = true; };
    run.run(backend->stop());
    run.run(backend->stop()); // a second stop is already confirmed
    run.main.poll();
    EXPECT_FALSE(ended) << "a stop is no end";
}

// The text of a controller call's refusal, or "" when it went through.
template <class T>
std::string refusal(BackendRun& run, boost::asio::awaitable<T> call) {
    try {
        run.run(std::move(call));
    } catch (const ControlError& error) {
        return error.reason();
    }
    return "";
}

std::optional<UnitPoint> textAt(const ControlOCRResult& read, std::string_view word) {
    for (const auto& block : read.blocks) {
        if (block.text.find(word) != std::string::npos) {
            return block.center();
        }
    }
    return std::nullopt;
}

// An agent's request for the person's help reaches the person whole, with the agent's stop, which
// takes the alert down once the agent goes.
TEST(IPhoneController, AHelpRequestReachesThePersonWithTheAgentsStop) {
    std::vector<JSONObject> asked;
    std::vector<std::stop_token> stops;
    IPhoneController::Parts parts;
    parts.requestPerson = [&](JSONObject arguments,
                              std::stop_token stop) -> boost::asio::awaitable<JSONValue> {
        asked.push_back(std::move(arguments));
        stops.push_back(std::move(stop));
        co_return JSONValue::object({{"status", "done"}, {"answered", true}});
    };
    auto controller = std::make_shared<IPhoneController>(std::move(parts));
    LoopMainExecutor main;
    std::stop_source agent;
    auto answer =
        boost::asio::co_spawn(main.executor(),
                              controller->utility("device_request_person",
                                                  {{"message", JSONValue("Unlock it")}}, agent.get_token()),
                              boost::asio::use_future);
    ASSERT_TRUE(main.runUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_EQ(answer.get(), JSONValue::object({{"status", "done"}, {"answered", true}}));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(asked[0], (JSONObject{{"message", JSONValue("Unlock it")}}));
    agent.request_stop();
    EXPECT_TRUE(stops[0].stop_requested()) << "the request holds the asking agent's stop";
}

// Before its first picture the phone shows nothing an identity could name: none is made up, so an
// input's barrier does not take the first frame for the one it saw before.
TEST(IPhoneController, NoFrameHasNoIdentity) {
    for (bool withDecoder : {false, true}) {
        IPhoneController::Parts parts;
        if (withDecoder) {
            parts.decoder = std::make_shared<IPhoneFrameDecoder>([](PixelSize, std::uint64_t, bool) {});
        }
        auto controller = std::make_shared<IPhoneController>(std::move(parts));
        LoopMainExecutor main;
        auto identity =
            boost::asio::co_spawn(main.executor(), controller->frameIdentity(), boost::asio::use_future);
        ASSERT_TRUE(main.runUntil([&] { return identity.wait_for(0s) == std::future_status::ready; }, 30s));
        EXPECT_EQ(identity.get(), std::nullopt)
            << (withDecoder ? "a decoder without a picture" : "no decoder");
    }
}

TEST(IPhoneBridgeBackend, AgentsDriveTheLivePhoneThroughItsControllerAndNothingAfterTheStop) {
    BackendRun run;
    auto backend = run.make();
    EXPECT_EQ(backend->controller(), nullptr) << "no controller before a stream starts";
    run.run(backend->start());
    std::shared_ptr<DeviceController> controller = backend->controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->kind(), ControlDeviceKind::iPhone);

    // What the bridge serves is left out of the refusals; the rest is refused by name.
    const auto reasons = controller->declaredUnsupported();
    for (const char* served : {"device_tap", "device_screenshot", "device_launch", "device_apps"}) {
        EXPECT_FALSE(reasons.contains(served)) << served;
    }
    EXPECT_EQ(reasons.at("device_type"), IPhoneController::unsupportedText);
    EXPECT_EQ(refusal(run, controller->type("hello")), "iPhone has no typing yet.");

    JSONObject info = run.run(controller->deviceInfo());
    EXPECT_EQ(JSONValue(info).encoded(),
              R"({"engine":"iPhone-bridge","screen":{"height":2532,"width":1170}})");
    ControlImage small = run.run(controller->screenshot(ControlImageFormat::png, 600));
    EXPECT_EQ(std::pair(small.width, small.height), std::pair(std::int64_t(277), std::int64_t(600)));
    EXPECT_TRUE(small.data.starts_with("\x89PNG"));

    // One finger only, and launches without options: refused before the phone is reached.
    ControlGesture pinch{{{.point = {0.4, 0.5}, .second = UnitPoint{0.6, 0.5}, .atMilliseconds = 0}}};
    EXPECT_EQ(refusal(run, controller->perform(pinch)), IPhoneController::oneFingerText);
    EXPECT_EQ(refusal(run, controller->launch("local.obrisk.testbed.notes", std::vector<std::string>{"-x"})),
              IPhoneManagement::launchOptionsText);

    // A tap on the drawn Notes icon opens Notes: its title field's placeholder shows.
    auto home = run.run(controller->readText({}));
    auto notes = textAt(home, "Notes");
    ASSERT_TRUE(notes) << "the home screen shows the Notes icon";
    const std::string before = *run.run(controller->frameIdentity());
    ControlGesture tap{{{.point = *notes, .second = std::nullopt, .atMilliseconds = 0},
                        {.point = *notes, .second = std::nullopt, .atMilliseconds = 60}}};
    // A call already given up sends the phone nothing.
    std::stop_source gone;
    gone.request_stop();
    EXPECT_THROW(run.run(controller->perform(tap, gone.get_token())), Cancelled);
    run.run(controller->perform(tap));
    // A busy machine may take seconds over each of the phone's pictures: the wait is bounded by
    // time, and the screen is read again only once a new picture came.
    bool opened = false;
    std::string seen = before;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!opened && std::chrono::steady_clock::now() < limit) {
        run.main.runUntil([] { return false; }, 100ms);
        const std::string now = *run.run(controller->frameIdentity());
        if (now != seen) {
            seen = now;
            opened = textAt(run.run(controller->readText({})), "Title").has_value();
        }
    }
    EXPECT_TRUE(opened) << "the tap opened Notes";
    EXPECT_NE(seen, before);

    run.run(backend->stop());
    EXPECT_EQ(refusal(run, controller->screenshot(ControlImageFormat::png, std::nullopt)),
              ControllerWork::endedText);
}

TEST(IPhoneBridgeBackend, ARecordingOfThePhoneIsStagedAsideAndMovedToItsPlaceWhenFinished) {
    BackendRun run;
    auto backend = run.make();
    run.run(backend->start());
    auto controller = backend->controller();
    const auto folder = run.home.path() / "movies";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(refusal(run, controller->stopRecording()), IPhoneRecording::notRunningText);
    std::ofstream(folder / "taken.mp4") << "x";
    EXPECT_EQ(refusal(run, controller->startRecording(folder / "taken.mp4")), IPhoneRecording::existsText);
    EXPECT_EQ(refusal(run, controller->startRecording("relative.mp4")), IPhoneRecording::pathText);

    // Into folders that do not exist yet: they are made, as for every other recorder.
    const auto movie = folder / "new" / "deeper" / "take.MOV";
    run.run(controller->startRecording(movie));
    EXPECT_EQ(refusal(run, controller->startRecording(folder / "second.mp4")), IPhoneRecording::runningText);
    // A changed picture while it records (pictures come on the frame thread; the current one at once).
    std::atomic<std::size_t> pictures{0};
    auto watching = backend->frameFeed()->subscribe([&](const DeviceFrame&) { ++pictures; });
    const std::size_t shown = pictures;
    backend->press(HardwareButton::lock);
    EXPECT_TRUE(run.pumpUntil([&] { return pictures > shown; })) << "the lock press shows";
    EXPECT_EQ(run.run(controller->stopRecording()), movie);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        left.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"new", "new/deeper", "new/deeper/take.MOV", "taken.mp4"}))
        << "no staging folder stays";
    auto probed = testing::runChild("/usr/bin/ffprobe",
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,width,height", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(probed.out, "h264,1170,2532\n") << probed.err;

    // The app reserves a person's movie's name as an empty file: the movie takes its place.
    const auto reserved = folder / "reserved.mp4";
    std::ofstream{reserved};
    run.run(controller->startRecording(reserved));
    EXPECT_EQ(run.run(controller->stopRecording()), reserved);
    EXPECT_GT(std::filesystem::file_size(reserved), 0u);

    run.run(backend->stop());
    EXPECT_EQ(refusal(run, controller->startRecording(folder / "late.mp4")), ControllerWork::endedText);
}

TEST(IPhoneBridgeBackend, AMissingBridgeSaysSo) {
    BackendRun run;
    auto backend =
        IPhoneBridgeBackend::make({.udid = "U", .main = &run.main, .bridge = run.home.path() / "none"});
    EXPECT_EQ(run.failure(backend->start()), IPhoneBridgeBackend::missingText);
    run.run(backend->stop()); // nothing was launched: confirmed at once
}

TEST(IPhoneBridgeBackend, ABridgeThatEndsReportsItsLastWordsAndAnUnconfirmedTeardown) {
    BackendRun run;
    auto backend =
        run.make({{"OBRISK_TESTBED_IPHONE_DROP_AFTER", "1"}, {"OBRISK_TESTBED_IPHONE_EXIT_STATUS", "9"}});
    std::optional<std::string> ended;
    backend->onEnd = [&](const std::string& message) { ended = message; };
    run.run(backend->start());
    ASSERT_TRUE(run.main.runUntil([&] { return ended.has_value(); }, 20s));
    EXPECT_NE(ended->find("iphone stream dropped after 1 pictures"), std::string::npos) << *ended;
    EXPECT_FALSE(backend->isReconnecting());
    // Agents are told the bridge has gone, not handed its last picture.
    EXPECT_EQ(refusal(run, backend->controller()->screenshot(ControlImageFormat::png, std::nullopt)),
              IPhoneController::bridgeClosedText);
    EXPECT_EQ(run.failure(backend->stop()), "The iPhone didn't confirm that its stream stopped.");
    EXPECT_EQ(run.failure(backend->stop()), "The iPhone teardown remains unconfirmed.");
}

// A stop cuts an agent's gesture in flight at once; a call that outlasts the controller's five
// seconds keeps the bridge running for it, and a later stop, once the call has ended, lets it go.
TEST(IPhoneBridgeBackend, AStopCutsAGestureAndACallThatOutlastsItKeepsTheBridgeForALaterStop) {
    BackendRun run;
    auto backend = run.make();
    run.run(backend->start());
    auto controller = std::dynamic_pointer_cast<IPhoneController>(backend->controller());
    ASSERT_NE(controller, nullptr);
    bool cut = false;
    backend->gate()->begin([&] { cut = true; });
    std::optional<ControllerWork::Admission> stuck;
    stuck.emplace(controller->work().admit());
    EXPECT_EQ(run.failure(backend->stop()), IPhoneBridgeBackend::unfinishedText);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(hasChildren()) << "the bridge still runs";
    stuck.reset();
    run.run(backend->stop());
    run.run(backend->stop()); // confirmed: at once
}

TEST(IPhoneBridgeBackend, NoFreshPictureWithinTwentySecondsFailsTheStart) {
    BackendRun run;
    run.useVirtualClock = true;
    auto backend = run.make({{"OBRISK_TESTBED_IPHONE_FIRST_FRAME_MS", "600000"}});
    const std::string failure = run.failure(backend->start());
    EXPECT_EQ(failure.substr(0, IPhoneBridgeBackend::wakeText.size()), IPhoneBridgeBackend::wakeText);
    // The sleeping bridge had to be ended with a signal, which the phone could not confirm.
    EXPECT_NE(failure.find("\nCleanup: The iPhone didn't confirm that its stream stopped."),
              std::string::npos)
        << failure;
}

TEST(IPhoneBridgeBackend, AReconnectGoesLiveAgainOnAFreshPictureOfTheNewLink) {
    BackendRun run;
    auto backend = run.make({{"OBRISK_TESTBED_IPHONE_RECONNECT_AFTER", "2"}});
    run.run(backend->start());
    // The second picture (the lock press) is followed at once
    // by a reconnect; after a pause, a new link and a new stream from a key frame make it live again.
    backend->press(HardwareButton::lock);
    ASSERT_TRUE(run.main.runUntil(
        [&] { return backend->streamGeneration() == 3 && !backend->isReconnecting(); }, 20s))
        << backend->streamGeneration();
    EXPECT_EQ(backend->linkName(), "USB");
    EXPECT_EQ(run.run(backend->screenshot()).width, 1170);
    run.run(backend->stop());
}

// Across a reconnect an agent is told why it waits, a gesture in flight is cut rather than carried
// into the new stream, and the new stream takes no input until the calls of the old one are done.
TEST(IPhoneBridgeBackend, AReconnectCutsAgentGesturesAndDrainsTheOldCallsBeforeGoingLive) {
    BackendRun run;
    std::vector<bool> dimmed;
    auto backend = run.make({{"OBRISK_TESTBED_IPHONE_RECONNECT_AFTER", "2"}},
                            [&](bool reconnecting) { dimmed.push_back(reconnecting); });
    run.run(backend->start());
    EXPECT_EQ(dimmed, std::vector<bool>({true, false})) << "the first link is dim until its first picture";
    auto controller = std::dynamic_pointer_cast<IPhoneController>(backend->controller());
    ASSERT_NE(controller, nullptr);

    bool cut = false;
    backend->gate()->begin([&] { cut = true; });
    std::optional<ControllerWork::Admission> oldCall;
    oldCall.emplace(controller->work().admit());
    backend->press(HardwareButton::lock); // its picture is followed by a reconnect
    ASSERT_TRUE(run.main.runUntil([&] { return dimmed.size() >= 3; }, 20s));
    EXPECT_TRUE(dimmed[2]);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(backend->gate()->interrupted());
    EXPECT_TRUE(backend->gate()->personTouching()) << "no new gesture starts while the stream is away";
    EXPECT_EQ(refusal(run, controller->screenshot(ControlImageFormat::png, std::nullopt)),
              IPhoneController::reconnectingText);
    backend->gate()->finish();

    // The new link's first picture came, but the old call still runs: nothing goes live yet.
    ASSERT_TRUE(run.main.runUntil(
        [&] { return backend->streamGeneration() == 3 && !backend->isReconnecting(); }, 20s));
    // Going live waits for the old call: it is seen holding agents with the drain's text.
    ASSERT_TRUE(run.main.runUntil(
        [&] { return controller->work().suspension() == std::string(IPhoneController::waitingText); }, 20s));
    EXPECT_EQ(controller->work().suspension(), std::string(IPhoneController::waitingText));
    EXPECT_TRUE(dimmed.back());
    EXPECT_TRUE(backend->gate()->personTouching());

    oldCall.reset();
    ASSERT_TRUE(run.main.runUntil([&] { return !controller->work().suspension(); }, 10s));
    EXPECT_FALSE(dimmed.back());
    EXPECT_FALSE(backend->gate()->personTouching());
    EXPECT_EQ(run.run(controller->screenshot(ControlImageFormat::png, 100)).height, 100);
    run.run(backend->stop());
}

} // namespace
} // namespace obrisk
