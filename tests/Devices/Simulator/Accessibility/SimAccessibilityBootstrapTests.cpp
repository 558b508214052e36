#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimDeviceAutomation.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct CountedSession final : SimAutomationSession {
    std::atomic<int> invalidations{0};
    bool enables = true;
    std::exception_ptr enableError;
    bool loads = true;
    std::exception_ptr loadError;
    bool answerLoad = true;
    double loadTimeout = 0;

    bool canInvalidate() const override { return true; }
    void invalidate() override { ++invalidations; }
    bool canEnableAndLoad() const override { return true; }
    bool enableAutomationMode(std::exception_ptr& error) override {
        error = enableError;
        return enables;
    }
    void loadAccessibility(double timeout, std::function<void(bool, std::exception_ptr)> reply) override {
        loadTimeout = timeout;
        if (answerLoad) {
            reply(loads, loadError);
        }
    }
};

// Frameworks whose answers a test scripts; the session request is answered by `answer`.
struct ScriptedAutomation final : SimAutomation {
    std::vector<std::string> loaded;
    std::string missingFramework;
    bool provider = true;
    bool sessionRequest = true;
    bool invalidatable = true;
    std::function<void(SessionReply)> answer;

    bool loadLibrary(const std::string& path) override {
        loaded.push_back(path);
        return missingFramework.empty() || path.find(missingFramework) == std::string::npos;
    }
    bool hasConnectionProvider() const override { return true; }
    std::shared_ptr<void> connectionProvider(const std::shared_ptr<SimDevice>&) override {
        return provider ? std::make_shared<int>(1) : nullptr;
    }
    bool hasSessionRequest() const override { return sessionRequest; }
    bool sessionsCanInvalidate() const override { return invalidatable; }
    void requestSession(const std::shared_ptr<void>&, SessionReply reply) override {
        answer(std::move(reply));
    }
};

std::string runText(ScriptedAutomation& automation, Clock::Duration within = 5s,
                    Clock& clock = Clock::live()) {
    try {
        SimAccessibilityBootstrap::run(automation, "/Dev", nullptr, "27.0", within, clock);
        return "ok";
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(SimAccessibilityBootstrap, RuntimesAboveMajorVersion26NeedIt) {
    for (const char* yes : {"27", "27.0", "27.0.1", "100.1"}) {
        EXPECT_TRUE(SimAccessibilityBootstrap::required(std::string(yes))) << yes;
    }
    for (const char* no : {"26", "26.4", "9.3", "026.0"}) {
        EXPECT_FALSE(SimAccessibilityBootstrap::required(std::string(no))) << no;
    }
    for (const char* bad :
         {"27.0.1.2", "27..0", ".27", "27.", "", "27.0b", "27 ", "0.1", "99999999999999999999"}) {
        try {
            SimAccessibilityBootstrap::required(std::string(bad));
            ADD_FAILURE() << bad;
        } catch (const ControlError& error) {
            EXPECT_EQ(error.reason(), "The simulator runtime version is invalid.") << bad;
        }
    }
    try {
        SimAccessibilityBootstrap::required(std::nullopt);
        ADD_FAILURE();
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "The simulator runtime version is unavailable.");
    }
}

TEST(SimAccessibilityBootstrap, LoadsBothFrameworksAndInvalidatesTheSessionItUsed) {
    auto session = std::make_shared<CountedSession>();
    ScriptedAutomation automation;
    automation.answer = [session](SimAutomation::SessionReply reply) { reply(session, nullptr); };
    EXPECT_EQ(runText(automation, 10s), "ok");
    EXPECT_EQ(automation.loaded, (std::vector<std::string>{
                                     "/Dev/../SharedFrameworks/XCTDaemonControl.framework/XCTDaemonControl",
                                     "/Dev/../SharedFrameworks/XCUIAutomation.framework/XCUIAutomation"}));
    EXPECT_EQ(session->invalidations, 1);
    EXPECT_GT(session->loadTimeout, 0);
    EXPECT_LE(session->loadTimeout, 5.0); // a longer budget is cut to 5 s

    // An older runtime needs nothing: nothing is loaded.
    ScriptedAutomation untouched;
    SimAccessibilityBootstrap::run(untouched, "/Dev", nullptr, "18.2", 5s);
    EXPECT_TRUE(untouched.loaded.empty());
}

TEST(SimAccessibilityBootstrap, EachMissingPieceHasItsMessage) {
    struct Case {
        std::function<void(ScriptedAutomation&, CountedSession&)> arrange;
        std::string want;
    };
    std::vector<Case> cases{
        {[](ScriptedAutomation& a, CountedSession&) { a.missingFramework = "XCUIAutomation"; },
         "unsupported: The Xcode XCUIAutomation framework could not be loaded."},
        {[](ScriptedAutomation& a, CountedSession&) { a.provider = false; },
         "unsupported: The simulator accessibility daemon connection provider is unavailable."},
        {[](ScriptedAutomation& a, CountedSession&) { a.sessionRequest = false; },
         "unsupported: The Xcode accessibility bootstrap API is unavailable."},
        {[](ScriptedAutomation& a, CountedSession&) { a.invalidatable = false; },
         "unsupported: The simulator automation session cannot be invalidated."},
        {[](ScriptedAutomation& a, CountedSession&) {
             a.answer = [](auto reply) { reply(nullptr, nullptr); };
         },
         "unsupported: The simulator did not create an accessibility automation session."},
        {[](ScriptedAutomation&, CountedSession& s) { s.enables = false; },
         "unsupported: The simulator did not enable accessibility automation mode."},
        {[](ScriptedAutomation&, CountedSession& s) {
             s.enables = false;
             s.enableError = std::make_exception_ptr(std::runtime_error("automation refused"));
         },
         "automation refused"},
        {[](ScriptedAutomation&, CountedSession& s) { s.loads = false; },
         "unsupported: The simulator did not load accessibility."},
        {[](ScriptedAutomation&, CountedSession& s) {
             s.loads = false;
             s.loadError = std::make_exception_ptr(ControlError::failed("load refused"));
         },
         "failed: load refused"},
        {[](ScriptedAutomation& a, CountedSession&) {
             a.answer = [](auto reply) {
                 reply(std::make_shared<CountedSession>(),
                       std::make_exception_ptr(std::runtime_error("request refused")));
             };
         },
         "request refused"},
    };
    for (const Case& c : cases) {
        auto session = std::make_shared<CountedSession>();
        ScriptedAutomation automation;
        automation.answer = [session](SimAutomation::SessionReply reply) { reply(session, nullptr); };
        c.arrange(automation, *session);
        EXPECT_EQ(runText(automation), c.want);
        EXPECT_LE(session->invalidations, 1);
    }
}

TEST(SimAccessibilityBootstrap, TimeIsOneBudgetAndLateSessionsAreInvalidatedOnce) {
    ScriptedAutomation none;
    EXPECT_EQ(runText(none, 0s),
              "timedOut: The simulator accessibility bootstrap did not finish within its deadline.");
    EXPECT_TRUE(none.loaded.empty());

    VirtualClock clock;
    auto late = std::make_shared<CountedSession>();
    SimAutomation::SessionReply kept;
    ScriptedAutomation silent;
    silent.answer = [&kept](SimAutomation::SessionReply reply) { kept = std::move(reply); };
    auto run = std::async(std::launch::async, [&] { return runText(silent, 5s, clock); });
    clock.waitForSleepers(1);
    clock.advance(5s);
    EXPECT_EQ(run.get(),
              "timedOut: The simulator accessibility bootstrap did not finish within its deadline.");
    kept(late, nullptr);
    EXPECT_EQ(late->invalidations, 1);
    kept(late, nullptr);
    EXPECT_EQ(late->invalidations, 1);
}

TEST(SimAccessibilityBootstrap, ASecondSessionIsInvalidatedAtOnceAndTheFirstWhenTheRunEnds) {
    auto first = std::make_shared<CountedSession>();
    auto second = std::make_shared<CountedSession>();
    first->answerLoad = false; // the load never answers: the run waits out its budget
    VirtualClock clock;
    ScriptedAutomation twice;
    twice.answer = [&](SimAutomation::SessionReply reply) {
        reply(first, nullptr);
        reply(second, nullptr);
        EXPECT_EQ(second->invalidations, 1);
        EXPECT_EQ(first->invalidations, 0);
    };
    auto run = std::async(std::launch::async, [&] { return runText(twice, 5s, clock); });
    clock.waitForSleepers(1);
    clock.advance(5s);
    EXPECT_EQ(run.get(),
              "timedOut: The simulator accessibility bootstrap did not finish within its deadline.");
    EXPECT_EQ(first->invalidations, 1);
    EXPECT_EQ(second->invalidations, 1);
}

TEST(SimAccessibilityBootstrap, WithoutDeveloperToolsTheDeviceTurnsAccessibilityOnItself) {
    auto device = std::make_shared<FakeSimDevice>();
    std::atomic<int> enables{0};
    std::optional<std::string> refusal;
    device->method(SimDeviceMethod::enableAccessibility, [&](const SimValue::List&) {
        ++enables;
        return SimCallResult{SimValue(true), refusal};
    });
    SimDeviceAutomation automation;
    auto run = [&](std::shared_ptr<SimDevice> target) {
        try {
            SimAccessibilityBootstrap::run(automation, "/Dev", target, "27.0", 5s);
            return std::string("ok");
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.reason();
        }
    };
    EXPECT_EQ(run(device), "ok");
    EXPECT_EQ(enables, 1);
    refusal = "The simulator isn't running.";
    EXPECT_EQ(run(device), "unavailable: The simulator isn't running.");
    EXPECT_EQ(run(std::make_shared<FakeSimDevice>()),
              "unsupported: The simulator accessibility daemon connection provider is unavailable.");
}

} // namespace
} // namespace obrisk
