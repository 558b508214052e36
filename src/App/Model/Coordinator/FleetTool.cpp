#include "App/Model/Coordinator/FleetTool.h"

#include "App/Emulator/EmulatorStarter.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/EmulatorConsole.h"
#include "DeviceManagement/FleetService.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/ErrorText.h"
#include "Devices/Common/Tools.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/ProcStat.h"
#include "Runtime/UUID.h"

#include <regex>

namespace obrisk {

namespace fleetToolDetail {

bool isEmulatorSerial(const std::string& serial) {
    static const std::regex pattern("^emulator-[0-9]+$");
    return std::regex_match(serial, pattern);
}

} // namespace fleetToolDetail

FleetTool::FleetTool() = default;

FleetTool::FleetTool(Services services) : services_(std::move(services)) { }

FleetTool::~FleetTool() {
    *alive_ = false;
}

void FleetTool::attach(Services defaults) {
    if (!services_.main) {
        services_.main = defaults.main;
    }
    if (!services_.ownership) {
        services_.ownership = defaults.ownership;
    }
    if (!services_.emulators) {
        services_.emulators = std::move(defaults.emulators);
    }
    if (!services_.tools) {
        services_.tools = defaults.tools;
    }
    if (!services_.service) {
        services_.service = std::move(defaults.service);
    }
    if (!services_.guestTrim) {
        services_.guestTrim = std::move(defaults.guestTrim);
    }
    if (!services_.snapshots) {
        services_.snapshots = std::move(defaults.snapshots);
    }
    if (!services_.agentBoot) {
        services_.agentBoot = std::move(defaults.agentBoot);
    }
    if (!services_.cloneCommand) {
        services_.cloneCommand = std::move(defaults.cloneCommand);
    }
}

FleetService& FleetTool::service() {
    return *sharedService();
}

std::shared_ptr<FleetService> FleetTool::sharedService() {
    if (!services_.service) {
        services_.service = std::make_shared<FleetService>();
    }
    return services_.service;
}

MainExecutor& FleetTool::mainExecutor() const {
    return *services_.main;
}

bool FleetTool::canManage(const DeviceTarget& target) {
    return target.kind == DeviceKind::simulator || target.kind == DeviceKind::emulator;
}

std::string FleetTool::resourceOf(const DeviceTarget& target, const std::string& id) {
    bool apple = target.kind == DeviceKind::simulator || target.kind == DeviceKind::iPhone;
    return DeviceOwnership::resource(apple ? ControlPlatform::iOS : ControlPlatform::android, id);
}

bool FleetTool::keepsClaim(const std::exception_ptr& failure) {
    return leavesDeviceWorkUnknown(failure) || BackendFailure::isCleanupUnconfirmed(failure) ||
           isDeviceOwnershipFailure(failure, DeviceOwnershipFailure::Kind::cancellationUnconfirmed);
}

std::string FleetTool::describe(const std::exception_ptr& failure) const {
    return isLinked() ? links_.describe(failure) : errorText(failure);
}

// --- The runner -------------------------------------------------------------------------------------

void FleetTool::track(const DeviceTarget& target, std::string phase, std::optional<DeviceTarget> companion,
                      Work work) {
    std::vector<DeviceTarget> devices{target};
    if (companion) {
        devices.push_back(*companion);
    }
    // The test and the marks happen without a suspension, so two operations cannot interleave here.
    for (const DeviceTarget& device : devices) {
        bool connecting = isLinked() && links_.isConnecting(device.id);
        if (activity(device.id) || connecting) {
            error.set(device.name + " is busy.");
            return;
        }
    }
    auto marks = busy.get();
    for (const DeviceTarget& device : devices) {
        marks[device.id] = phase;
    }
    busy.set(std::move(marks));
    error.set(std::nullopt);

    std::string key = UUID::random().lowerText();
    std::vector<std::string> ids;
    for (const DeviceTarget& device : devices) {
        ids.push_back(device.id);
    }
    std::shared_ptr<bool> alive = alive_;
    MainTask task = MainTask::start(
        mainExecutor().executor(),
        [this, alive, key, ids, work = std::move(work)](std::stop_token stop) {
            return runOperation(alive, key, ids, work, stop);
        },
        "fleet " + phase);
    inFlight[key] = task.done();
}

boost::asio::awaitable<std::exception_ptr> FleetTool::failureOf(Work work, std::stop_token stop) {
    std::exception_ptr failure;
    try {
        co_await work(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

boost::asio::awaitable<void> FleetTool::runOperation(std::shared_ptr<bool> alive, std::string key,
                                                     std::vector<std::string> ids, Work work,
                                                     std::stop_token stop) {
    std::exception_ptr failure = co_await failureOf(std::move(work), stop);
    if (!*alive) {
        co_return;
    }
    if (failure) {
        error.set(describe(failure));
    }
    if (isLinked()) {
        co_await links_.refresh();
        if (!*alive) {
            co_return;
        }
    }
    auto left = busy.get();
    for (const std::string& id : ids) {
        left.erase(id);
    }
    busy.set(std::move(left));
    inFlight.erase(key);
}

boost::asio::awaitable<void> FleetTool::underClaim(std::string resource,
                                                   std::function<boost::asio::awaitable<void>()> step) {
    DeviceOwnership& store = *services_.ownership;
    DeviceReservation claim = co_await store.claimAsync(std::move(resource), std::string(ownerLabel));
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_await store.releaseAsync(claim);
        co_return;
    }
    if (!keepsClaim(failure)) {
        try {
            co_await store.releaseAsync(claim);
        } catch (...) { // the step's failure is the one to report
        }
    }
    std::rethrow_exception(failure);
}

// --- Device operations ------------------------------------------------------------------------------

void FleetTool::boot(const DeviceTarget& target) {
    if (!canManage(target) || target.availability.kind != DeviceAvailability::Kind::stopped) {
        return;
    }
    DeviceTarget device = target;
    track(target, "booting", std::nullopt,
          [this, device](std::stop_token stop) -> boost::asio::awaitable<void> {
              if (device.kind == DeviceKind::simulator) {
                  FleetService& fleet = service();
                  std::function<boost::asio::awaitable<void>()> step = [&fleet, device, stop] {
                      return fleet.bootSimulator(device.deviceID, stop);
                  };
                  co_await underClaim(resourceOf(device, device.deviceID), std::move(step));
              } else {
                  co_await bootEmulator(device.deviceID, stop);
              }
          });
}

boost::asio::awaitable<void> FleetTool::bootEmulator(std::string avd, std::stop_token stop) {
    std::shared_ptr<EmulatorStarter> starter = services_.emulators;
    std::vector<std::string> free = co_await starter->freeSerials();
    if (free.empty()) {
        throw BackendFailure::unavailable(std::string(tooManyEmulators));
    }
    // A serial (or the AVD) another holder has claimed moves the boot on to the next free serial.
    for (std::size_t next = 0;; ++next) {
        std::string serial = free[next];
        std::exception_ptr failure;
        try {
            std::function<boost::asio::awaitable<void>()> step = [starter, avd, serial, stop] {
                return starter->boot(avd, serial, std::nullopt, std::nullopt, false, stop);
            };
            co_await underClaim(DeviceOwnership::resource(ControlPlatform::android, serial), std::move(step));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isDeviceOwnershipFailure(failure, DeviceOwnershipFailure::Kind::busy) ||
            next + 1 >= free.size()) {
            std::rethrow_exception(failure);
        }
    }
}

void FleetTool::shutDown(const DeviceTarget& target) {
    if (!canManage(target) || !target.availability.isReady()) {
        return;
    }
    DeviceTarget device = target;
    track(target, "shutting down", std::nullopt,
          [this, device](std::stop_token stop) -> boost::asio::awaitable<void> {
              co_await letGo(device.id);
              FleetService& fleet = service();
              std::shared_ptr<EmulatorStarter> starter = services_.emulators;
              std::function<boost::asio::awaitable<void>()> step = [&fleet, starter, device,
                                                                    stop]() -> boost::asio::awaitable<void> {
                  if (device.kind == DeviceKind::simulator) {
                      co_await fleet.shutdownSimulator(device.deviceID, stop);
                      co_return;
                  }
                  co_await fleet.shutdownEmulator(device.deviceID, stop);
                  // The shutdown lasts until the emulator is gone: the inventory read that follows
                  // would list it, offline, as one still starting, which a click then cannot open.
                  if (starter) {
                      co_await starter->untilGone(device.deviceID, stop);
                  }
              };
              co_await underClaim(resourceOf(device, device.deviceID), std::move(step));
          });
}

void FleetTool::erase(const DeviceTarget& target) {
    confirmingErase.set(std::nullopt);
    if (!canManage(target) || target.availability.kind != DeviceAvailability::Kind::stopped) {
        error.set("Shut " + target.name + " down before erasing it.");
        return;
    }
    DeviceTarget device = target;
    track(target, "erasing", std::nullopt,
          [this, device](std::stop_token stop) -> boost::asio::awaitable<void> {
              std::shared_ptr<FleetService> fleet = sharedService();
              std::function<boost::asio::awaitable<void>()> step = [fleet, device,
                                                                    stop]() -> boost::asio::awaitable<void> {
                  if (device.kind == DeviceKind::simulator) {
                      co_await fleet->eraseSimulator(device.deviceID, stop);
                  } else {
                      std::function<void()> wipe = [fleet, name = device.deviceID] { fleet->eraseAVD(name); };
                      co_await offload(std::move(wipe), "erase avd");
                  }
              };
              co_await underClaim(resourceOf(device, device.deviceID), std::move(step));
          });
}

void FleetTool::restoreSlimServices(const DeviceTarget& target) {
    if (target.kind != DeviceKind::emulator || !target.availability.isReady() ||
        !target.id.starts_with("avd:")) {
        return;
    }
    DeviceTarget device = target;
    track(target, "restoring services", std::nullopt,
          [this, device](std::stop_token) -> boost::asio::awaitable<void> {
              std::string avd = device.id.substr(4);
              service().ownedSlimAVDDirectory(avd);
              co_await letGo(device.id);
              auto guestTrim = services_.guestTrim;
              std::function<boost::asio::awaitable<void>()> work = [guestTrim, avd,
                                                                    serial = device.deviceID] {
                  return guestTrim(avd, serial, true, std::nullopt);
              };
              co_await holdingEmulator(device, std::move(work));
          });
}

void FleetTool::setSvcgate(const DeviceTarget& target, bool live,
                           std::function<boost::asio::awaitable<void>()> apply) {
    const bool fits =
        live ? target.availability.isReady() : target.availability.kind == DeviceAvailability::Kind::stopped;
    if (target.kind != DeviceKind::simulator || !fits) {
        return;
    }
    DeviceTarget device = target;
    track(target, "updating services", std::nullopt,
          [this, device, live, apply = std::move(apply)](std::stop_token) -> boost::asio::awaitable<void> {
              if (live) {
                  co_await letGo(device.id);
              }
              co_await underClaim(resourceOf(device, device.deviceID), apply);
          });
}

void FleetTool::bootEmulatorProfile(const DeviceTarget& target, EmulatorProfile profile) {
    if (target.kind != DeviceKind::emulator ||
        target.availability.kind != DeviceAvailability::Kind::stopped) {
        return;
    }
    DeviceTarget device = target;
    track(target, "booting", std::nullopt,
          [this, device, profile](std::stop_token) -> boost::asio::awaitable<void> {
              if (isLinked() && services_.agentBoot) {
                  co_await services_.agentBoot(device, profile, std::nullopt);
              }
          });
}

boost::asio::awaitable<void> FleetTool::holdingEmulator(DeviceTarget target,
                                                        std::function<boost::asio::awaitable<void>()> work) {
    if (target.kind != DeviceKind::emulator || !target.availability.isReady() ||
        !target.id.starts_with("avd:") || !fleetToolDetail::isEmulatorSerial(target.deviceID)) {
        throw BackendFailure::unavailable(std::string(selectRunningEmulator));
    }
    std::string avd = target.id.substr(4);
    std::string serial = target.deviceID;
    std::string listing =
        co_await services_.tools->run(services_.ps, {"-ww", "-axo", "pid=,command="}, processListTimeout);
    std::optional<std::int32_t> pid = emulatorProcessID(serial, listing, sharesThisNetwork);
    if (!pid) {
        throw BackendFailure::unavailable(std::string(unclearEmulatorProcess));
    }
    DeviceOwnership* store = services_.ownership;
    std::function<DeviceOwnership::EmulatorOperation()> claim = [store, avd, serial, pid = *pid] {
        return store->claimEmulatorOperation(avd, serial, pid, ownerLabel);
    };
    DeviceOwnership::EmulatorOperation operation = co_await offload(std::move(claim), "claim emulator");
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    std::function<void()> release = [store, operation] { store->releaseEmulatorOperation(operation); };
    if (!failure) {
        co_await offload(std::move(release), "release emulator");
        co_return;
    }
    if (!keepsClaim(failure)) {
        try {
            co_await offload(std::move(release), "release emulator");
        } catch (...) { // the work's failure is the one to report
        }
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> FleetTool::letGo(std::string id) {
    if (isLinked()) {
        co_await links_.letGo(std::move(id));
    }
}

} // namespace obrisk
