#pragma once

// The app's side of the performance tools. The control core has checked the call and the device's
// state; this host finds the device's row (or builds it from the request inside an enrolled device
// set), routes the action with the refusals and busy checks that come before the work, reserves the
// device for changing work, and answers every action with one JSON object for the agent:
//
//   simulator service profiles   status, preflight, verify, preview(-live), apply(-live) with tokens
//   emulators                    status (profile), guest memory / CPU / health, guest watch,
//                                reconcile and restore under the emulator claim
//   readings                     measure(-processes), the fleet reading, storage
//   device sets, clone repair    the members of an enrolled set, the four clone actions
//
// Everything runs on the main executor, where the model lives; a call from the core moves there
// first. The device set an agent names is checked and then travels with that one call only, so the
// calls of different agents never see each other's set.
//
//   AppPerformanceHost performance(model, main, clock, sessions, services);
//   JSONValue reply = co_await performance.performance(device, action, profile, expect, required,
//                                                      reconcile, set);
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentSessions.h"
#include "App/Model/AgentModel.h"
#include "App/Performance/PerformanceServices.h"
#include "App/Services/PerfprobeHelper.h"
#include "App/Services/SimulatorServices.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class AppPerformanceHost {
public:
    struct Services {
        std::shared_ptr<SimulatorServices> simulators;
        std::shared_ptr<EmulatorPerformance> emulators;
        std::shared_ptr<PerformanceMemory> memory;
        std::shared_ptr<PerformanceFleet> fleet;
        // The folder perfprobe is run from: the app executable's own.
        std::string helperFolder = PerfprobeHelper::ownFolder();
    };

    static constexpr std::chrono::seconds preflightTimeout{5};

    AppPerformanceHost(AgentModel& model, Executor main, Clock& clock,
                       std::shared_ptr<AgentSessions> sessions, Services services,
                       std::stop_token quitting = {});

    boost::asio::awaitable<JSONValue> performance(ControlDevice device, ControlPerformanceAction action,
                                                  std::optional<ControlPerformanceProfile> profile,
                                                  std::optional<std::string> expect,
                                                  std::vector<std::string> required, bool reconcile,
                                                  std::optional<ControlSimulatorSet> simulatorSet,
                                                  CallContext context = {});
    // Right after the app started, waits for the first inventory (FirstInventory.h) first.
    boost::asio::awaitable<JSONValue> performanceFleet(CallContext context = {});
    boost::asio::awaitable<ControlPerformanceHost::SetListing> performanceDevices(std::string path,
                                                                                  CallContext context = {});
    boost::asio::awaitable<JSONValue> cloneRepair(ControlDevice source, ControlDevice clone,
                                                  ControlPerformanceAction action,
                                                  std::optional<std::string> expect,
                                                  std::optional<ControlSimulatorSet> simulatorSet,
                                                  CallContext context = {});

    // The emulators' tuning profiles and guest readings.
    const std::shared_ptr<EmulatorPerformance>& emulators() const noexcept { return services_.emulators; }

private:
    // One performance call with its checked device set.
    struct Call {
        ControlDevice device;
        ControlPerformanceAction action = ControlPerformanceAction::status;
        std::optional<ControlPerformanceProfile> profile;
        std::optional<std::string> expect;
        std::vector<std::string> requiredList; // as the agent sent it
        std::set<std::string> required; // order and repeats do not matter
        bool reconcile = false;
        std::optional<SimulatorDeviceSet> set;
        CallContext context; // the agent's call: its cancellation stops the services' work

        std::optional<ControlSimulatorSet> scope() const;
    };

    template <class T>
    boost::asio::awaitable<T> onMain(boost::asio::awaitable<T> operation);

    // Dispatch (AppPerformanceHost.cpp).
    boost::asio::awaitable<JSONValue> performanceOnMain(Call call);
    boost::asio::awaitable<JSONValue> perform(Call call);
    AgentTarget row(const Call& call) const;
    // A simulator row built from the request alone, for a device the app's inventory does not hold;
    // none unless the device is a simulator named "sim:<UUID>".
    static std::optional<AgentTarget> requestedSimulator(const ControlDevice& device,
                                                         ControlDeviceState state);
    SimulatorDeviceSet checkedSet(const std::string& path,
                                  const std::optional<ControlSimulatorSet>& expected) const;
    // "<name> is busy." while a fleet operation runs on the row (and, for the full check, while the
    // app connects to it).
    void checkBusy(const AgentTarget& row, bool full) const;
    DeviceOwnership::Scope scope() const;
    // A helper's report that must be a JSON object; anything else fails with `invalid`.
    static JSONObject reportObject(const std::string& bytes, const char* invalid);

    // Simulator service profiles (AppPerformanceHostServices.cpp).
    boost::asio::awaitable<JSONValue> serviceStatus(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> preflight(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> verify(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> preview(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> applyProfile(Call call, AgentTarget row);
    boost::asio::awaitable<ServiceSelection> selection(const Call& call);
    boost::asio::awaitable<ServicePreview> freshPreview(const Call& call, const AgentTarget& row,
                                                        const ServiceSelection& selection);
    static JSONObject previewReplyBase(const Call& call);

    // Emulators (AppPerformanceHostGuest.cpp).
    boost::asio::awaitable<JSONValue> emulatorProfile(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> guestReading(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> guestWatch(const AgentTarget& row);
    boost::asio::awaitable<JSONValue> guestChange(Call call, AgentTarget row);

    // Readings, storage, device sets and clone repair (AppPerformanceHostReadings.cpp).
    boost::asio::awaitable<JSONValue> measure(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> storage(const Call& call, const AgentTarget& row);
    boost::asio::awaitable<JSONValue> fleetOnMain(CallContext context);
    boost::asio::awaitable<ControlPerformanceHost::SetListing> devicesOnMain(std::string path,
                                                                             CallContext context);
    boost::asio::awaitable<JSONValue> cloneRepairOnMain(ControlDevice source, ControlDevice clone,
                                                        ControlPerformanceAction action,
                                                        std::optional<std::string> expect,
                                                        std::optional<ControlSimulatorSet> simulatorSet,
                                                        CallContext context);
    AgentTarget exactCloneRow(const ControlDevice& device) const;

    AgentModel& model_;
    Executor main_;
    Clock& clock_;
    std::shared_ptr<AgentSessions> sessions_;
    Services services_;
    PerfprobeHelper perfprobe_;
    std::stop_token quitting_;
};

} // namespace obrisk
