#pragma once

// The steps of starting and stopping the iOS and Android pair. A start creates what the plan asks
// for, applies Lean to the simulator, saves the record, checks host memory, boots both devices at
// once and shows both; a refused admission or a failed boot shuts down what the start booted and
// puts the simulator's services back. A stop lets both devices go, shuts both down and restores the
// services Lean turned off. Every device action goes through PairOperations, so tests drive the
// steps with a scripted object and the app with its live one.
//
//   PairOutcome outcome = co_await PairRunner::start(plan, pair.record.get(), ops);
//   PairRunner::Stopped stopped = co_await PairRunner::stop(record, ops);
//
// Runs on the main executor. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/PairTool.h"
#include "App/Pair/PairPlanner.h"
#include "DeviceControl/Pool/DevicePoolRecords.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <string>
#include <vector>

namespace obrisk {

class PairOperations {
public:
    virtual ~PairOperations() = default;
    // A step of the start; never undoes a phase the caller set meanwhile.
    virtual void report(PairStep step) = 0;
    virtual boost::asio::awaitable<DeviceTarget> create(PairPlatform platform) = 0;
    // Never fails: a problem becomes a stock reason.
    virtual boost::asio::awaitable<PairLean> applyLean(DeviceTarget iOS) = 0;
    virtual void save(PairRecord record) = 0;
    // Returns when the host has memory for the boots; fails with the refusal otherwise.
    virtual boost::asio::awaitable<void> admit(std::vector<DevicePoolBoot> boots) = 0;
    virtual boost::asio::awaitable<DeviceTarget> bootIOS(DeviceTarget iOS) = 0;
    // The member's target id may differ from the one given (a Lean copy of the AVD).
    virtual boost::asio::awaitable<PairMember> bootAndroid(DeviceTarget android) = 0;
    virtual boost::asio::awaitable<void> show(DeviceTarget iOS, DeviceTarget android) = 0;
    // Ends the app's live session with the device and waits for its teardown; never fails.
    virtual boost::asio::awaitable<void> letGo(std::string id) = 0;
    virtual boost::asio::awaitable<void> shutDown(std::string id) = 0;
    virtual boost::asio::awaitable<void> restoreServices(std::string iOSID) = 0;
    // The person's text for a failure.
    virtual std::string describe(const std::exception_ptr& failure) const = 0;
};

struct PairRunner {
    struct Stopped {
        PairRecord record; // the record now stored
        std::exception_ptr failure; // the first failure, if any
    };

    static boost::asio::awaitable<PairOutcome> start(PairPlanner::Plan plan, std::optional<PairRecord> saved,
                                                     PairOperations& ops);
    // Never fails: a failure comes back beside the record.
    static boost::asio::awaitable<Stopped> stop(PairRecord record, PairOperations& ops);
};

} // namespace obrisk
