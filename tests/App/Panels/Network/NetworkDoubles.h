#pragma once

// Stand-ins for what a capture session reaches through its dependencies: a relay whose events and
// start the test scripts, a hub whose answers it sets, the studio's presence, and a device's debug
// bridge (its reverse table and answers to other commands). All on a virtual clock and a loop the
// test runs.

#include "App/Panels/Network/NetworkDependencies.h"
#include "App/Panels/Network/NetworkSession.h"
#include "Devices/Android/ReverseTable.h"
#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/OneShot.h"
#include "SkarvoClient/NetworkStore.h"
#include "SkarvoClient/RelayFailure.h"
#include "SkarvoClient/SkarvoFeed.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testing {

// A relay that listens nowhere: start gives the port the test chose (or throws its failure), the
// test yields events, and stop finishes them.
class ScriptedFeed final : public SkarvoFeed {
public:
    ScriptedFeed(std::shared_ptr<NetworkStore> store, std::uint16_t port, std::optional<std::string> failure)
        : store(std::move(store)), port_(port), failure_(std::move(failure)) { }

    std::shared_ptr<NetworkStore> store;
    int stops = 0;
    // When set, a stop waits for it.
    std::optional<OneShot<>> holdStop;

    RelayEventStream& events() override { return events_; }
    RelayLatency& latency() override { return latency_; }
    boost::asio::awaitable<std::uint16_t> start() override {
        if (failure_) {
            throw RelayFailure(*failure_);
        }
        co_return port_;
    }
    boost::asio::awaitable<void> stop() override {
        ++stops;
        if (holdStop) {
            co_await holdStop->value();
        }
        events_.finish();
    }

private:
    RelayEventStream events_;
    RelayLatency latency_;
    std::uint16_t port_;
    std::optional<std::string> failure_;
};

struct NetworkWorld {
    LoopMainExecutor main;
    VirtualClock clock;
    // The hub: each status check takes the front of `statuses` while there is more than one.
    std::deque<SkarvoHubStatus> statuses{SkarvoHubStatus::running()};
    bool listening = true;
    bool studio = false;
    int statusChecks = 0;
    int listeningChecks = 0;
    // The relay: the port of the next feed, and a failure it throws instead.
    std::uint16_t nextPort = 28989;
    std::optional<std::string> feedFailure;
    std::vector<std::shared_ptr<ScriptedFeed>> feeds;
    ReverseTable device;

    static constexpr std::chrono::milliseconds step{250};

    NetworkDependencies deps() {
        NetworkDependencies deps;
        deps.hubStatus = [this]() -> boost::asio::awaitable<SkarvoHubStatus> {
            ++statusChecks;
            SkarvoHubStatus status = statuses.front();
            if (statuses.size() > 1) {
                statuses.pop_front();
            }
            co_return status;
        };
        deps.hubListening = [this]() -> boost::asio::awaitable<bool> {
            ++listeningChecks;
            co_return listening;
        };
        deps.studioInstalled = [this] { return studio; };
        deps.makeFeed = [this](std::shared_ptr<NetworkStore> store, const NetworkTarget&) {
            feeds.push_back(std::make_shared<ScriptedFeed>(std::move(store), nextPort, feedFailure));
            return std::static_pointer_cast<SkarvoFeed>(feeds.back());
        };
        deps.adb = device.runner();
        deps.pollInterval = step;
        deps.executor = main.executor();
        deps.clock = &clock;
        return deps;
    }

    ScriptedFeed& feed() { return *feeds.back(); }

    // Runs everything ready now.
    void drain() {
        while (main.poll() > 0) { }
    }

    // Steps of virtual time and what each wakes.
    void tick(int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            clock.advance(step);
            drain();
        }
    }

    // Moves virtual time at once, after what is ready has run (a task started now sleeps first).
    void advance(Clock::Duration by) {
        drain();
        clock.advance(by);
        drain();
    }

    // Steps virtual time until `done` (at most `steps` of them).
    bool tickUntil(const std::function<bool()>& done, int steps = 100) {
        drain();
        for (int i = 0; i < steps && !done(); ++i) {
            tick();
        }
        return done();
    }

    // Starts a stop on the loop; the result is there once it ended.
    std::shared_ptr<std::optional<bool>> stopping(const std::shared_ptr<NetworkSession>& session) {
        auto result = std::make_shared<std::optional<bool>>();
        spawnDetached(main.executor(), stopInto(session, result), "test stop");
        return result;
    }
    bool stop(const std::shared_ptr<NetworkSession>& session) {
        auto result = stopping(session);
        waitFor([&] { return result->has_value(); });
        return result->value_or(false);
    }
    static boost::asio::awaitable<void> stopInto(std::shared_ptr<NetworkSession> session,
                                                 std::shared_ptr<std::optional<bool>> into) {
        *into = co_await session->stop();
    }

    // Waits for work that comes back from the blocking pool (the rows' filtering).
    bool waitFor(const std::function<bool()>& done) { return main.runUntil(done, std::chrono::seconds(10)); }
};

inline NetworkTarget simulatorTarget() {
    return {"sim:A", "5A1B-UDID", DeviceKind::simulator, "iPhone 16"};
}
inline NetworkTarget phoneTarget() {
    return {"android:R58N", "R58N", DeviceKind::androidPhone, "Pixel 8"};
}
inline NetworkTarget iPhoneTarget() {
    return {"iphone:00008", "00008", DeviceKind::iPhone, "Ana's iPhone"};
}

} // namespace obrisk::testing
