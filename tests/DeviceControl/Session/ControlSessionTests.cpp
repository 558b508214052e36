// The session and the parts every call leans on: the call entry, tree generations and refs, the
// still-picture wait, draining, recording shutdown and putting conditions back.

#include "DeviceControl/Session/ControlSession.h"

#include "ScreenFixtures.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::button;
using testing::FakeRecoveringController;
using testing::Node;
using testing::screen;

class ControlSessionTest : public testing::SessionFixture {
protected:
    ControlTree capture() { return onSession(session->trees().capture(meter(), false, {})); }
    void publish(ControlTree tree) {
        auto put = [](ControlSession& s, ControlTree t) -> boost::asio::awaitable<void> {
            s.trees().publish(std::move(t));
            co_return;
        };
        onSession(put(*session, std::move(tree)));
    }
    std::string resolveFailure(ControlSelector selector, bool strict = false) {
        try {
            onSession(session->trees().resolve(selector, std::nullopt, strict, meter(), {}));
        } catch (...) {
            return describe(std::current_exception());
        }
        return "no failure";
    }
    ControlNode resolve(ControlSelector selector) {
        return onSession(session->trees().resolve(selector, std::nullopt, false, meter(), {}));
    }
};

TEST_F(ControlSessionTest, RefsHoldForTheirOwnGenerationOnly) {
    device->screens = {screen({button("OK")})};
    EXPECT_EQ(resolveFailure({.ref = "s1e2"}), "notFound: Ref s1e2 is unknown. Take a snapshot first.");

    ControlTree first = capture();
    EXPECT_EQ(first.generation(), 1);
    EXPECT_EQ(first.nodes()[1]->ref, "s1e2");
    EXPECT_EQ(resolveFailure({.ref = "s1e2"}), "notFound: Ref s1e2 is unknown. Take a snapshot first.")
        << "captures alone publish nothing";

    publish(first);
    EXPECT_EQ(resolve({.ref = "s1e2"}).label, "OK");
    EXPECT_EQ(resolveFailure({.ref = "s1e9"}), "notFound: Nothing in the latest snapshot matches ref s1e9.");

    ControlTree second = capture();
    EXPECT_EQ(resolve({.ref = "s1e2"}).label, "OK") << "valid until a newer tree is published";
    publish(second);
    EXPECT_EQ(resolveFailure({.ref = "s1e2"}),
              "notFound: Ref s1e2 is from an older snapshot. Take a new snapshot.");
    EXPECT_EQ(resolveFailure({.ref = "s12e2"}),
              "notFound: Ref s12e2 is from an older snapshot. Take a new snapshot.")
        << "the generation is matched whole, not as a prefix";
}

TEST_F(ControlSessionTest, PublishingKeepsTheNewestTreeAndItsAlertWarning) {
    ControlNode prompt = screen({Node("alert").frame(0.1, 0.3, 0.8, 0.4).child(button("OK"))});
    device->screens = {prompt, screen({button("Allow")}), prompt};
    ControlTree withAlert = capture();
    ControlTree plain = capture();
    publish(plain);
    publish(withAlert);
    EXPECT_EQ(session->strandState().latest->generation(), 2)
        << "an older capture never replaces a newer one";
    EXPECT_FALSE(session->strandState().screenWarning);
    publish(ControlTree(ControlNode{}, 0));
    EXPECT_EQ(session->strandState().latest->generation(), 2);

    publish(capture());
    EXPECT_EQ(session->strandState().screenWarning,
              "A system or authentication prompt is visible. Ask the person to respond; "
              "never enter a device passcode.");
}

TEST_F(ControlSessionTest, SelectorsWithoutRefReadTheScreenAndStrictOnesWantOneEnabledMatch) {
    device->screens = {screen({button("Save").disabled(), button("Send"), button("Send")})};
    EXPECT_EQ(resolveFailure({.text = "save"}, true),
              "notFound: Expected one enabled match for text \"save\" when acting, found 1.");
    EXPECT_EQ(resolveFailure({.text = "send"}, true),
              "notFound: Expected one enabled match for text \"send\" when acting, found 2.");
    EXPECT_EQ(resolve({.text = "send"}).ref, "s3e3") << "not strict: the first match of a new reading";
    EXPECT_EQ(resolveFailure({.id = "gone"}), "notFound: Nothing on screen matches id gone.");
    EXPECT_FALSE(session->strandState().latest) << "resolving publishes nothing";

    ControlTree given(screen({button("Only")}), 99);
    auto before = device->count("snapshot");
    auto node = onSession(session->trees().resolve({.text = "Only"}, given, true, meter(), {}));
    EXPECT_EQ(node.ref, "s99e2");
    EXPECT_EQ(device->count("snapshot"), before) << "a fresh tree given by the caller is used as it is";
}

TEST_F(ControlSessionTest, CaptureMetersDeviceTimeEvenWhenTheReadFails) {
    device->takes["snapshot"] = 40ms;
    ControlMeter& good = meter();
    onSession(session->trees().capture(good, false, {}));
    EXPECT_EQ(good.device(), 40ms);

    device->failNext("snapshot", ControlError::failed("Reader crashed."));
    ControlMeter& bad = meter();
    EXPECT_THROW(onSession(session->trees().capture(bad, false, {})), ControlError);
    EXPECT_EQ(bad.device(), 40ms);
    EXPECT_EQ(session->trees().generation(), 1) << "a failed read takes no generation";

    onSession(session->trees().capture(meter(), true, {}));
    EXPECT_EQ(device->calls.back(), "alertSnapshot");
}

TEST_F(ControlSessionTest, ARecoveredReadMarksTheReply) {
    auto recovering = std::make_shared<FakeRecoveringController>(ControlDeviceKind::emulator, &clock);
    recovering->screens = {screen({button("OK")})};
    makeSession(recovering);
    recovering->failNext("snapshot", ControlError::timedOut("slow"));
    ControlReply reply = call("device_audit");
    EXPECT_EQ(field(reply.json, "recovered"), JSONValue(true));
    EXPECT_EQ(meters.back().recoveries(), 1);

    EXPECT_FALSE(call("device_audit").json["recovered"]) << "only the call whose read recovered";
}

// Web tools refuse with a message of their own choosing.
class RefusingDiagnostics : public ControlSessionDiagnostics {
public:
    boost::asio::awaitable<ControlReply> webCall(ControlSession&, std::string tool, ControlArgs,
                                                 ControlMeter&, CallContext) override {
        throw ControlError::unsupported("No pages on " + tool + " here.");
        co_return ControlReply{};
    }
};

TEST_F(ControlSessionTest, UnsupportedFailuresAreLearnedWithTheirMessage) {
    makeSession(device, std::make_shared<RefusingDiagnostics>());
    EXPECT_EQ(failure("device_web_pages"), "unsupported: No pages on device_web_pages here.");
    EXPECT_EQ(failure("device_foo"), "unknownMethod: device_foo is not a tool.");
    device->failNext("snapshot", ControlError::failed("Reader crashed."));
    EXPECT_EQ(failure("device_audit"), "failed: Reader crashed.");

    auto learned = onSession(session->learnedUnsupported());
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned.begin()->first, "device_web_pages");
    EXPECT_EQ(learned.begin()->second, "No pages on device_web_pages here.");
    EXPECT_EQ(session->calls().activeCalls(), 0) << "every path counts the call out";
}

// Still-picture wait: frames scripted per poll (every 20 ms), input sent at `inputAgo`. A device that
// tells pictures apart from frames is judged by its pictures: its stream may send one picture again
// as new frames.
TEST_F(ControlSessionTest, StillPictureWaitTiming) {
    struct Case {
        const char* name;
        std::optional<Clock::Duration> inputAgo;
        std::vector<std::optional<std::string>> frames;
        Clock::Duration waited;
        std::size_t queries;
        std::vector<std::optional<std::string>> pictures = {};
    } cases[] = {
        {"no input yet", std::nullopt, {"a"}, 0ms, 0},
        {"input exactly 2 s ago", 2s, {"a"}, 0ms, 0},
        {"no frame identity", 1s, {std::nullopt}, 0ms, 1},
        {"still from the start", 100ms, {"a"}, 160ms, 9},
        {"changes, then still", 100ms, {"a", "b", "c", "c"}, 200ms, 11},
        {"never still", 0ms, {}, 1500ms, 76},
        {"one picture sent again as new frames", 100ms, {}, 160ms, 9, {"p"}},
        {"pictures change, then repeat", 100ms, {"a"}, 200ms, 11, {"p", "q", "r", "r"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSession(std::make_shared<testing::FakeDeviceController>(ControlDeviceKind::simulator, &clock));
        if (c.frames.empty()) {
            for (int i = 0; i < 100; ++i) {
                device->frames.push_back("f" + std::to_string(i));
            }
        } else {
            device->frames.assign(c.frames.begin(), c.frames.end());
        }
        device->pictures.assign(c.pictures.begin(), c.pictures.end());
        if (c.inputAgo) {
            session->strandState().barrier.lastInput = clock.now() - *c.inputAgo;
        }
        auto began = clock.now();
        onSession(session->acting().awaitStillPicture({}));
        EXPECT_EQ(clock.now() - began, c.waited);
        EXPECT_EQ(device->count(c.pictures.empty() ? "frameIdentity" : "pictureIdentity"), c.queries);
    }
}

TEST_F(ControlSessionTest, DrainingRefusesNewCallsUntilTheSessionIsHandedBack) {
    EXPECT_TRUE(onSession(session->drain(30s)));
    EXPECT_TRUE(session->calls().isDraining());
    EXPECT_EQ(failure("device_audit"), "unavailable: This device is being closed.");
    EXPECT_EQ(device->count("snapshot"), 0u);
    EXPECT_THROW(capture(), ControlError);

    onSession(session->endDraining());
    EXPECT_NO_THROW(call("device_audit"));
}

TEST_F(ControlSessionTest, DrainWaitsForRunningCallsUpToItsPatience) {
    const auto began = clock.now();
    device->takes["snapshot"] = 5s;
    auto running = startCall("device_audit");
    auto drained = start(session->drain(30s));
    EXPECT_EQ(finish(drained), true);
    EXPECT_EQ(clock.now() - began, 5s) << "drain returned as the call ended";
    EXPECT_NO_THROW(finish(running));
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the patience timer is gone";

    onSession(session->endDraining());
    device->takes["snapshot"] = 60s;
    auto slow = startCall("device_audit");
    auto gaveUp = start(session->drain(30s));
    clock.advance(30s);
    runReady();
    ASSERT_EQ(gaveUp.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(gaveUp.get());
    EXPECT_NO_THROW(finish(slow)) << "the call keeps running after the patience";
}

TEST_F(ControlSessionTest, StopIfRecordingAsksTheDeviceOnlyWhenRecording) {
    EXPECT_TRUE(onSession(session->stopIfRecording(meter())));
    EXPECT_EQ(device->count("stopRecording"), 0u);

    session->strandState().isRecording = true;
    device->takes["stopRecording"] = 300ms;
    device->failNext("stopRecording", ControlError::failed("Encoder stuck."));
    ControlMeter& failed = meter();
    EXPECT_FALSE(onSession(session->stopIfRecording(failed)));
    EXPECT_TRUE(session->strandState().isRecording);
    EXPECT_EQ(failed.device(), 300ms);

    EXPECT_TRUE(onSession(session->stopIfRecording(meter())));
    EXPECT_FALSE(session->strandState().isRecording);
}

class RecordingDiagnostics : public ControlSessionDiagnostics {
public:
    boost::asio::awaitable<void> restore(ControlSession&, ControlCondition condition,
                                         ControlMeter&) override {
        restored.emplace_back(rawValue(condition));
        if (condition == failing) {
            throw ControlError::failed("Network stays throttled.");
        }
        co_return;
    }
    boost::asio::awaitable<void> restorePreferences(ControlSession&, ControlMeter&) override {
        restored.emplace_back("preferences");
        co_return;
    }
    std::vector<std::string> restored;
    std::optional<ControlCondition> failing;
};

TEST_F(ControlSessionTest, RestoreWalksChangedConditionsInOrderAndKeepsWhatFailed) {
    auto diagnostics = std::make_shared<RecordingDiagnostics>();
    makeSession(device, diagnostics);
    session->strandState().changed = {ControlCondition::camera, ControlCondition::network,
                                      ControlCondition::environment};
    session->strandState().priorPreferences["com.example/darkMode"] = std::nullopt;
    diagnostics->failing = ControlCondition::network;

    EXPECT_THROW(onSession(session->restoreConditions(meter())), ControlError);
    EXPECT_EQ(diagnostics->restored,
              (std::vector<std::string>{"environment", "network", "camera", "preferences"}));
    EXPECT_EQ(session->strandState().changed, std::set<ControlCondition>{ControlCondition::network});

    diagnostics->failing.reset();
    diagnostics->restored.clear();
    onSession(session->restoreConditions(meter()));
    EXPECT_EQ(diagnostics->restored, (std::vector<std::string>{"network", "preferences"}));
    EXPECT_TRUE(session->strandState().changed.empty());
}

TEST_F(ControlSessionTest, TheFactoryMakesWorkingSessions) {
    auto emulator = std::make_shared<testing::FakeDeviceController>(ControlDeviceKind::emulator, &clock);
    emulator->declared = {{"device_crashes", "No crash reports on this image."}};
    auto factory = ControlSession::factory(io.get_executor(), nullptr);
    auto made = factory("emu-1", ControlDeviceKind::emulator, emulator, clock);
    EXPECT_EQ(made->kind(), ControlDeviceKind::emulator);
    EXPECT_EQ(made->controller(), emulator);
    auto declared = onSession(made->declaredUnsupported());
    EXPECT_EQ(declared.at("device_web_eval"), "emulator has no verified device_web_eval implementation.");
    EXPECT_EQ(declared.at("device_app_data"), "emulator has no verified device_app_data implementation.");
    EXPECT_EQ(declared.at("device_crashes"), "No crash reports on this image.")
        << "the controller's own word wins";
    EXPECT_FALSE(made->offersDeviceConditions());
}

// A test whose assertion fails while an acting call holds the gate, stuck inside the device, ends
// with it suspended; the fixture's teardown ends that call before the session whose gate it holds
// goes, so the failure is all that run reports.
TEST(SessionFixture, ATeardownEndsACallStillWaitingBeforeTheSession) {
    struct LeftWaiting : testing::SessionFixture {
        void TestBody() override {
            device->holds["perform"] = OneShot<>();
            tap = startCall("device_tap", {{"x", 0.5}, {"y", 0.5}});
            EXPECT_EQ(device->count("perform"), 1u);
            EXPECT_EQ(tap.wait_for(0s), std::future_status::timeout);
        }
        std::future<ControlReply> tap;
    };
    std::future<ControlReply> tap;
    {
        LeftWaiting test;
        test.TestBody();
        tap = std::move(test.tap);
    }
    EXPECT_THROW(tap.get(), std::future_error);
}

} // namespace
} // namespace obrisk
