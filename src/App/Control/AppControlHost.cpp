#include "App/Control/AppControlHost.h"

#include "App/Control/AgentLease.h"
#include "App/Control/AppPerformanceHost.h"
#include "App/Control/AppPerformanceServices.h"
#include "App/Control/FirstInventory.h"
#include "App/Control/MainWorded.h"
#include "App/Control/PersonRequests.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace obrisk {

namespace {

// The rows as agents see them: a live device's record carries its stream's link and bitrate.
std::vector<ControlDevice> agentDevices(const AgentInventory& inventory) {
    std::vector<ControlDevice> devices;
    devices.reserve(inventory.targets.size());
    for (const AgentTarget& target : inventory.targets) {
        ControlDevice record = target.record;
        auto link = inventory.links.find(record.id);
        if (inventory.live.contains(record.id) && link != inventory.links.end()) {
            if (link->second.link) {
                record.link = link->second.link;
            }
            record.bitrateMbps.reset();
            if (link->second.bitrate) {
                record.bitrateMbps = double(*link->second.bitrate) / 1'000'000;
            }
        }
        devices.push_back(std::move(record));
    }
    return devices;
}

} // namespace

AppControlHost::AppControlHost(AgentModel& model, Executor main, Clock& clock,
                               std::shared_ptr<PersonRequests> person, std::stop_token quitting,
                               AgentBoot::Services services)
    : model_(model), main_(std::move(main)), clock_(clock), person_(std::move(person)),
      quitting_(std::move(quitting)), sessions_(std::make_shared<AgentSessions>(model, clock)),
      boots_(std::make_shared<AgentBoot>(*sessions_, std::move(services))) {
    AgentModel* list = &model_;
    auto processes = [list]() -> boost::asio::awaitable<std::string> {
        // Unlimited width: a COLUMNS in the environment would otherwise cut an emulator's "-avd".
        std::vector<std::string> arguments{"-ww", "-axo", "pid=,command="};
        co_return co_await list->runTool("/bin/ps", std::move(arguments), std::chrono::seconds(5),
                                         std::stop_token());
    };
    poolState_ = std::make_shared<PoolHostState>(clock_, boots_->services().fleet(),
                                                 HostMemory::liveSystem(processes));
    pool_ = std::make_shared<PoolHost>(*sessions_, *boots_, *poolState_, clock_);
}

boost::asio::awaitable<ControlPoolSnapshot> AppControlHost::poolSnapshot(CallContext context) {
    auto inventory = [this, context]() -> boost::asio::awaitable<void> { co_await devicesOnMain(context); };
    return onMain(pool_->snapshot(inventory));
}

boost::asio::awaitable<ControlDevice> AppControlHost::poolCreate(std::string platform, std::string profile) {
    return onMain(pool_->create(std::move(platform), std::move(profile), quitting_));
}

boost::asio::awaitable<ControlDevice> AppControlHost::poolBoot(ControlDevice device) {
    return onMain(pool_->boot(std::move(device), scope()));
}

template <class T>
boost::asio::awaitable<T> AppControlHost::onMain(boost::asio::awaitable<T> operation) {
    co_return co_await onMainWorded(main_, model_, std::move(operation));
}

DeviceOwnership::Scope AppControlHost::scope() const {
    return DeviceOwnership::Scope{CallContext(quitting_), std::nullopt};
}

boost::asio::awaitable<std::vector<ControlDevice>> AppControlHost::devices(CallContext context) {
    // The inventory the model published answers on the caller's own executor. Before the first
    // inventory and once the app quits, the call waits, or is told, on the main executor.
    std::shared_ptr<const AgentInventory> inventory = model_.publishedInventory();
    if (inventory && inventory->ready && !inventory->terminating && !quitting_.stop_requested()) {
        context.throwIfCancelled();
        co_return agentDevices(*inventory);
    }
    co_return co_await onMain(devicesOnMain(std::move(context)));
}

boost::asio::awaitable<std::vector<ControlDevice>> AppControlHost::devicesOnMain(CallContext context) {
    co_await waitForFirstInventory(model_, clock_, quitting_, std::move(context));
    co_return agentDevices(AgentInventory{true, false, model_.targets(), model_.liveIDs(), model_.links()});
}

boost::asio::awaitable<std::shared_ptr<ControlLease>> AppControlHost::open(ControlDevice device) {
    return onMain(openOnMain(std::move(device)));
}

boost::asio::awaitable<std::shared_ptr<ControlLease>> AppControlHost::openOnMain(ControlDevice device) {
    AgentSessions::Opened opened = co_await sessions_->open(std::move(device));
    co_return std::make_shared<AgentLease>(sessions_, main_, std::move(opened));
}

boost::asio::awaitable<void> AppControlHost::boot(ControlDevice device) {
    co_await poolBoot(std::move(device));
}

boost::asio::awaitable<ControlDevice>
AppControlHost::bootWithProfile(ControlDevice device, std::optional<ControlEmulatorProfile> profile) {
    return onMain(bootOnMain(std::move(device), profile, std::nullopt));
}

boost::asio::awaitable<ControlDevice> AppControlHost::bootWithSnapshot(ControlDevice device,
                                                                       std::string snapshot) {
    return onMain(bootOnMain(std::move(device), std::nullopt, std::move(snapshot)));
}

boost::asio::awaitable<ControlDevice>
AppControlHost::bootOnMain(ControlDevice device, std::optional<ControlEmulatorProfile> profile,
                           std::optional<std::string> snapshot) {
    ControlDevice running =
        co_await boots_->boot(std::move(device), profile, std::move(snapshot), false, scope());
    poolState_->booted.insert(running.id);
    co_return running;
}

boost::asio::awaitable<ControlManagedEmulatorLaunch>
AppControlHost::bootManaged(ControlDevice device, std::optional<std::string> snapshot) {
    return onMain(bootManagedOnMain(std::move(device), std::move(snapshot)));
}

boost::asio::awaitable<ControlManagedEmulatorLaunch>
AppControlHost::bootManagedOnMain(ControlDevice device, std::optional<std::string> snapshot) {
    ControlDevice running =
        co_await boots_->boot(std::move(device), std::nullopt, std::move(snapshot), true, scope());
    // It runs whatever the checks below find, so the pool counts it as its own.
    poolState_->booted.insert(running.id);
    AgentTarget row = sessions_->target(running);
    std::string avd = running.id.substr(std::min<std::size_t>(4, running.id.size())); // after "avd:"
    ControlEmulatorProfile profile = co_await boots_->services().fleet()->emulatorProfile(avd);
    std::shared_ptr<EmulatorPerformance> guest = performance_ ? performance_->emulators() : nullptr;
    if (!guest) {
        guest = std::make_shared<StandardEmulatorPerformance>(model_);
    }
    EmulatorPerformance::GuestReading health = co_await guest->guestHealth(row);

    std::optional<UUID> boot = UUID::parse(health.bootID);
    bool ready = false;
    try {
        const JSONValue report = JSONValue::parse(health.report);
        const JSONValue* flag = report["ready"];
        ready = flag && flag->asBool().value_or(false);
    } catch (const JSONParseError&) {
        ready = false;
    }
    if (profile == ControlEmulatorProfile::standard || !ready || !boot) {
        std::rethrow_exception(model_.unavailable(std::string(managedUnconfirmed)));
    }
    co_return ControlManagedEmulatorLaunch{std::move(running), row.deviceID, *boot, profile};
}

boost::asio::awaitable<void> AppControlHost::shutdown(ControlDevice device) {
    co_await onMain(shutdownOnMain(std::move(device), std::string(shutdownOwner)));
}

boost::asio::awaitable<void> AppControlHost::shutdownAs(ControlDevice device, std::string owner) {
    co_await onMain(shutdownOnMain(std::move(device), std::move(owner)));
}

boost::asio::awaitable<bool> AppControlHost::isDown(std::string id) {
    auto row = sessions_->row(id);
    co_return !row || row->record.state == ControlDeviceState::stopped;
}

boost::asio::awaitable<void> AppControlHost::shutdownOnMain(ControlDevice device, std::string owner) {
    AgentTarget row = sessions_->target(device);
    // A shutdown whose end is not known keeps its claim; Disconnect All lets go of it once the
    // inventory shows the device down.
    std::string id = row.record.id;
    ControlDeviceKind kind = row.record.kind;
    AgentModel* model = &model_;
    KeptClaims::Check settled = [this, model, id, kind]() -> boost::asio::awaitable<bool> {
        co_await model->refreshVirtualInventory(kind);
        co_return co_await isDown(id);
    };
    std::function<boost::asio::awaitable<void>(DeviceOwnership::Scope)> work =
        [this, device](DeviceOwnership::Scope inner) { return confirmShutdown(device, std::move(inner)); };
    co_await model_.ownership().holding<void>(AgentSessions::platformOf(kind), row.deviceID, std::move(owner),
                                              scope(), std::move(work), std::move(settled));
    poolState_->booted.erase(id);
    poolState_->idle.erase(id);
}

boost::asio::awaitable<void> AppControlHost::confirmShutdown(ControlDevice device,
                                                             DeviceOwnership::Scope scope) {
    bool published = co_await sessions_->shutdown(device, scope);
    if (published && co_await isDown(device.id)) {
        co_return;
    }
    for (int poll = 1; poll <= shutdownPolls; ++poll) {
        co_await clock_.sleep(std::chrono::milliseconds(500), scope.context.stopToken());
        bool fresh = co_await model_.refreshVirtualInventory(device.kind);
        if (poll == shutdownPolls) {
            throw DeviceOwnershipFailure::cancellationUnconfirmed();
        }
        if (fresh && co_await isDown(device.id)) {
            co_return;
        }
    }
}

boost::asio::awaitable<void> AppControlHost::erase(ControlDevice device) {
    co_await onMain(eraseOnMain(std::move(device)));
}

boost::asio::awaitable<void> AppControlHost::eraseOnMain(ControlDevice device) {
    co_await sessions_->erase(std::move(device), scope());
}

boost::asio::awaitable<void> AppControlHost::forget(ControlDevice device) {
    co_await onMain(forgetOnMain(std::move(device)));
}

boost::asio::awaitable<void> AppControlHost::forgetOnMain(ControlDevice device) {
    if (!device.isVirtual()) {
        // Nobody to ask is no refusal by the person: the request says so itself.
        if (!person_) {
            throw ControlError::unavailable(std::string(PersonRequests::nobodyToAsk));
        }
        JSONValue question = JSONValue::object(
            {{"message", "An agent wants to remove " + device.name +
                             " from the device list. Nothing is unpaired or erased. Press Done to allow it."},
             {"timeoutSeconds", 60}});
        JSONValue answer = co_await person_->ask(std::move(question));
        const JSONValue* answered = answer["answered"];
        if (!answered || *answered != JSONValue(true)) {
            throw ControlError::notGranted("The person did not approve removing " + device.name + ".");
        }
    }
    model_.hide(device.id);
}

// --- The pair ----------------------------------------------------------------------------------

// Agents' pair calls go to the app's pair on the main executor, where it lives. Without one (not set
// yet, or gone at quit) a start or stop is refused and there is no proposal or running pair.

namespace appControlHostPairDetail {

constexpr const char* cannotStart = "This host cannot start an iOS and Android pair.";
constexpr const char* cannotStop = "This host cannot stop an iOS and Android pair.";

} // namespace appControlHostPairDetail

boost::asio::awaitable<std::vector<ControlDevice>> AppControlHost::pairProposal(CallContext context) {
    auto body = [](std::weak_ptr<AgentPairs> weak,
                   CallContext context) -> boost::asio::awaitable<std::vector<ControlDevice>> {
        std::shared_ptr<AgentPairs> pairs = weak.lock();
        if (!pairs) {
            throw ControlError::unsupported(appControlHostPairDetail::cannotStart);
        }
        co_return co_await pairs->proposal(context.stopToken());
    };
    return onMain(body(pairs_, std::move(context)));
}

boost::asio::awaitable<ControlPairState> AppControlHost::pairStart(std::vector<ControlDevice> consented) {
    auto body = [](std::weak_ptr<AgentPairs> weak,
                   std::vector<ControlDevice> consented) -> boost::asio::awaitable<ControlPairState> {
        std::shared_ptr<AgentPairs> pairs = weak.lock();
        if (!pairs) {
            throw ControlError::unsupported(appControlHostPairDetail::cannotStart);
        }
        co_return co_await pairs->start(std::move(consented));
    };
    return onMain(body(pairs_, std::move(consented)));
}

boost::asio::awaitable<std::optional<ControlPairState>> AppControlHost::pairActive() {
    auto body =
        [](std::weak_ptr<AgentPairs> weak) -> boost::asio::awaitable<std::optional<ControlPairState>> {
        std::shared_ptr<AgentPairs> pairs = weak.lock();
        co_return pairs ? pairs->active() : std::nullopt;
    };
    return onMain(body(pairs_));
}

boost::asio::awaitable<void> AppControlHost::pairStop() {
    auto body = [](std::weak_ptr<AgentPairs> weak) -> boost::asio::awaitable<void> {
        std::shared_ptr<AgentPairs> pairs = weak.lock();
        if (!pairs) {
            throw ControlError::unsupported(appControlHostPairDetail::cannotStop);
        }
        co_await pairs->stop();
    };
    return onMain(body(pairs_));
}

} // namespace obrisk
