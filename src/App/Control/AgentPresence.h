#pragma once

// The app's picture of agent control for the person's views: which agent drives which device now,
// the agents' recent calls and how they ended, and taking a device back from an agent.
//
//   auto presence = std::make_shared<AgentPresence>(main.executor());
//   presence->follow(core);                  // mirrors the core's lease activity from now on
//   presence->record(AgentCallRecord::from(event));
//   auto watching = presence->observeCalls([&] { redraw(); });
//   if (auto driving = presence->activityOn(row.id, row.deviceID)) presence->stop(*driving);
//
// Every member is used on the main executor; the core's lists reach it only through a task there.
// The history lives in memory only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentCallRecord.h"
#include "DeviceControl/Core/ControlLeaseActivity.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ControlCore;
class ErrorLog;

// The recent calls, oldest first.
struct AgentCallHistory {
    std::vector<AgentCallRecord> records{};
    std::size_t capacity = 100;
    bool operator==(const AgentCallHistory&) const = default;

    // Replaces the record of the same call in place (a finished record is never turned back into a
    // running one) or appends it, then drops the oldest beyond the capacity.
    void append(AgentCallRecord record);
};

// One agent driving one device.
struct AgentActivity {
    std::string device{}; // as the core keys its leases
    std::string client{}; // the agent's name as the core reports it
    std::optional<std::string> leaseID{};
    std::chrono::system_clock::time_point since{};
    bool operator==(const AgentActivity&) const = default;
};

class AgentPresence {
public:
    using LeaseState = ControlLeaseActivity::State;

    // Where the lease activity comes from and how a device is taken back: the control core, or a
    // stand-in in tests.
    struct Source {
        std::function<boost::asio::awaitable<ControlLeaseActivityStream>()> observe;
        std::function<boost::asio::awaitable<bool>(std::string device, std::string leaseID)> takeBack;
    };

    // `log` receives the finished failed calls; default: the app's error log. Records are stamped
    // with the wall time of `clock`.
    explicit AgentPresence(Executor main, ErrorLog* log = nullptr, Clock& clock = Clock::live());
    ~AgentPresence();
    AgentPresence(const AgentPresence&) = delete;
    AgentPresence& operator=(const AgentPresence&) = delete;

    // Mirrors the core's lease activity from now on; a later call replaces the core followed.
    void follow(const std::shared_ptr<ControlCore>& core);
    void follow(Source source);
    bool isFollowing() const noexcept { return static_cast<bool>(source_.takeBack); }

    // Adds or updates the call in the history (observers of the calls are told every time) and
    // logs a finished failure.
    void record(AgentCallRecord record);

    // Observed state. A list equal to the stored one is stored without telling anyone; a new
    // lease list that changes either list is one change.
    const std::vector<AgentActivity>& activity() const noexcept { return activity_; }
    const ControlLeaseActivityList& leaseActivity() const noexcept { return leaseActivity_; }
    const AgentCallHistory& calls() const noexcept { return calls_; }
    [[nodiscard]] Subscription observeActivity(std::function<void()> changed) {
        return activityObservers_.add(std::move(changed));
    }
    [[nodiscard]] Subscription observeCalls(std::function<void()> changed) {
        return callObservers_.add(std::move(changed));
    }

    // The first activity on the device, matched by its row id or its device id.
    std::optional<AgentActivity> activityOn(std::string_view id, std::string_view deviceID) const;
    // The lease state of the device, matched by its row id only.
    std::optional<LeaseState> leaseStateOn(std::string_view id) const;
    // The newest call on the device (row id only) made under a lease, under `leaseID` when given,
    // other than opening, closing and releasing; among equal start times the earliest recorded.
    std::optional<AgentCallRecord> lastAction(std::string_view id,
                                              std::optional<std::string_view> leaseID = std::nullopt) const;

    // Take Control Back: asks the core to end the activity's lease; the views change only with the
    // core's next list. Nothing happens without a lease or a core; failures are ignored.
    void stop(const AgentActivity& activity);

private:
    boost::asio::awaitable<void>
    mirror(std::function<boost::asio::awaitable<ControlLeaseActivityStream>()> observe,
           std::weak_ptr<bool> alive);
    void apply(ControlLeaseActivityList list);

    // Observers told of a change, in the order they subscribed; one may end its own or another's
    // subscription while being told.
    class Observers {
    public:
        Subscription add(std::function<void()> changed);
        void notify() const;

    private:
        using Entries = std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>>;
        std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
        std::uint64_t next_ = 1;
    };

    Executor main_;
    ErrorLog* log_;
    Clock& clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Source source_{};
    std::vector<AgentActivity> activity_{};
    ControlLeaseActivityList leaseActivity_{};
    AgentCallHistory calls_{};
    Observers activityObservers_;
    Observers callObservers_;
};

} // namespace obrisk
