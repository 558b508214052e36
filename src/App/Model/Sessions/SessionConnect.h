#pragma once

// Starting a live session: the device's reservation (another emulator serial when one is taken, an
// idle iPhone's stale claim let go), the cold start of a stopped emulator, the backend of the
// device's kind wired to the model's notices and logs, and its start; every outcome is left in the
// model's fields. A clean-up that is not confirmed keeps the device reserved.
//
// A backend can outlive the model: the control core holds its controller, and a call left behind at
// the quit still runs on it. What the connector sets on a backend (its end, notices, phases, link
// and input takeover) and on a claim it keeps reaches the model only while the connector is there.
//
//   co_await model.connector().connect(row, stop);
//   MainTask start = model.connector().startConnect(row);      // the device's one start under way
//   std::string text = model.connector().describe(failure);   // what the stage says of a failure
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/DeviceInventoryRead.h"
#include "App/Model/SessionServices.h"
#include "App/Shared/DeviceOwnershipFailure.h"
#include "App/Shared/DeviceReservation.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class BackgroundWork;
class Clock;
class ConnectionLog;
class DeviceWindowsModel;
class MainExecutor;
class SessionTeardown;
class SessionsModel;

class DeviceOwnership;
class ShownStage;

class SessionConnect {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        Clock& clock;
        MainExecutor& main;
        SessionsModel& sessions;
        SessionTeardown& teardown;
        DeviceWindowsModel& windows;
        ConnectionLog& connectionLog;
        DeviceOwnership& sessionOwnership;
    };

    struct Services {
        BackendMakers backends;
        std::shared_ptr<EmulatorStarter> emulators;
        std::shared_ptr<IPhoneInventory> iPhones;
        // Where a cold start claims the AVD itself.
        DeviceOwnership* sharedOwnership = nullptr;
    };

    // What the backends a connect makes tell the parts stacked on it. The coordinator wires each
    // once, after every part is made.
    struct Links {
        // The stream of a live session ended without being asked to.
        std::function<void(const std::string& id, const std::string& reason)> streamEnded;
        // Another program took over (or gave back) a live simulator's input.
        std::function<void(const std::string& id, bool takenOver)> inputTakenOver;
    };

    SessionConnect(Uses uses, ShownStage& stage, Services services);
    void link(Links links) { links_ = std::move(links); }

    // The device's one connection task, shared by a reconnect try and a take-back.
    MainTask startConnect(const DeviceTarget& target);
    // Reserves the device, cold-starts a stopped emulator, makes and starts the backend and
    // registers the session; every outcome is left in the model's fields.
    boost::asio::awaitable<void> connect(DeviceTarget target, std::stop_token stop);
    // The backend of the target's kind, unstarted, wired to the model's notices and logs.
    boost::asio::awaitable<std::shared_ptr<DeviceBackend>> makeBackend(DeviceTarget target);
    // The text shown when a device cannot be opened: a reservation conflict in two lines, else the
    // error's own message.
    std::string describe(const std::exception_ptr& error) const;

    static ManagedPlatform platformOf(const DeviceTarget& target);
    static ControlPlatform controlPlatformOf(DeviceKind kind);

private:
    boost::asio::awaitable<void> connectTask(DeviceTarget target, std::stop_token stop);
    boost::asio::awaitable<void> connectAttempt(DeviceTarget target, std::stop_token stop, bool& restart);
    boost::asio::awaitable<std::optional<DeviceReservation>> claimDevice(DeviceTarget& copy,
                                                                         std::vector<std::string>& spares,
                                                                         const DeviceTarget& original,
                                                                         std::stop_token stop, bool& restart);
    boost::asio::awaitable<void> startEmulator(DeviceTarget copy, std::stop_token stop);
    void connectFailed(const DeviceTarget& target, const std::exception_ptr& error,
                       const std::optional<DeviceReservation>& lease,
                       const std::shared_ptr<DeviceBackend>& backend);
    boost::asio::awaitable<void> abandon(std::shared_ptr<DeviceBackend> backend, DeviceReservation lease,
                                         DeviceTarget target);
    boost::asio::awaitable<bool> releaseIdleIPhoneClaim(std::exception_ptr failure, DeviceTarget target);
    void releaseQuietly(const DeviceReservation& lease);
    static boost::asio::awaitable<bool> serialIsFree(std::shared_ptr<EmulatorStarter> emulators,
                                                     std::string serial);
    // Keeps a reservation a failed cold start could not confirm free, until the serial is free again.
    void keepUntilSerialFree(DeviceOwnership& store, const DeviceReservation& reservation,
                             const std::string& serial);
    // The store's refusal of a claim because the device is reserved, if the error is one.
    static std::optional<DeviceOwnershipFailure> busyClaim(const std::exception_ptr& error);
    void wireAndroid(AndroidConnectionReporting& backend, const DeviceTarget& target);
    // `call` as a callback that does nothing once this connector has gone.
    template <class... Args, class Call>
    std::function<void(Args...)> whileHere(Call call) const {
        return [here = std::weak_ptr<const bool>(here_), call = std::move(call)](Args... args) {
            if (here.lock()) {
                call(args...);
            }
        };
    }

    Uses uses_;
    ShownStage& stage_;
    Services services_;
    Links links_;
    // Expires with the connector: the callbacks it hands out hold it weakly.
    std::shared_ptr<const bool> here_ = std::make_shared<const bool>(true);
};

} // namespace obrisk
