#include "App/Control/ControlPlane.h"

#include "App/Control/AgentPresence.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/ControlPrompts.h"
#include "App/Control/PersonRequests.h"
#include "DeviceControl/Core/ControlGrants.h"
#include "DeviceControl/Socket/ControlServer.h"
#include "DeviceManagement/BuildWorkspace.h"
#include "Runtime/HomeThread.h"
#include "Runtime/Log.h"
#include "Runtime/Offload.h"

#include <boost/asio/post.hpp>

namespace obrisk {

namespace controlplane_detail {

// "unsafePath(\"<text>\")" or "system(\"<text>\")".
std::string failureForm(const ControlServerStartFailure& failure) {
    std::string kind = failure.kind == ControlServerStartFailure::Kind::unsafePath ? "unsafePath" : "system";
    return kind + "(\"" + failure.message + "\")";
}

} // namespace controlplane_detail

ControlPlane::ControlPlane(AgentModel& model, Settings& settings, Environment environment)
    : model_(model), settings_(settings), environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : Clock::live()) { }

ControlPlane::~ControlPlane() {
    alive_.reset();
    stop();
    if (server_) {
        server_->stop();
    }
}

Clock::Duration ControlPlane::lingerSetting(const Settings& settings) {
    std::int64_t seconds = settings.integer(lingerKey).value_or(30);
    return std::chrono::seconds(std::max<std::int64_t>(seconds, 0));
}

DevicePoolPolicy ControlPlane::poolSettings(const Settings& settings) {
    DevicePoolPolicy policy;
    policy.reserveBytes =
        std::uint64_t(std::max<std::int64_t>(settings.integer(reserveKey).value_or(2'500'000'000), 0));
    std::int64_t idle = settings.integer(idleKey).value_or(600);
    if (idle > 0) {
        policy.idleTimeout = std::chrono::seconds(idle);
    }
    return policy;
}

ControlPlane::MainHandle ControlPlane::mainHandle() {
    return MainHandle{alive_, environment_.main, this};
}

void ControlPlane::MainHandle::operator()(std::function<void(ControlPlane&)> work) const {
    // Callbacks of the core and the grants may outlive the plane: they reach it only while it lives.
    boost::asio::post(main, [alive = alive, plane = plane, work = std::move(work)] {
        if (alive.lock()) {
            work(*plane);
        }
    });
}

bool ControlPlane::start() {
    if (server_) {
        return true;
    }
    bool allowAll = settings_.boolean(allowAllKey).value_or(false);
    // The grants answer the core where it asks, as the core answers the reading thread that asks it
    // (below): the device list asks them of every device it lists.
    grants_ = std::make_shared<ControlGrants>(HomeThread::startingOnAnyHome(environment_.pool), allowAll,
                                              consentTimeout, clock_);
    person_ = std::make_shared<PersonRequests>(environment_.presenter ? environment_.presenter
                                                                      : environment_.requestPresenter,
                                               environment_.main, clock_, environment_.selfTest);
    host_ = std::make_shared<AppControlHost>(model_, environment_.main, clock_, person_, stop_.get_token());
    host_->setPairs(pairs_);
    if (environment_.performance) {
        host_->setPerformance(environment_.performance(model_, environment_.main, clock_, host_->sessions(),
                                                       stop_.get_token()));
    }

    ControlCoreSettings settings;
    settings.drainPatience = drainPatience;
    settings.poolPolicy = poolSettings(settings_);
    settings.linger = lingerSetting(settings_);
    settings.buildPolicy.build = environment_.build;
    if (environment_.headless) {
        // Only an app started for agents lets another build take the socket over.
        settings.buildPolicy.replace = [onMain = mainHandle()] {
            onMain([](ControlPlane& plane) {
                spawnDetached(plane.environment_.main, plane.stepAside(), "step aside");
            });
        };
    }
    settings.sessions = environment_.sessions;
    // Agents build without asking only in the folders the person added to the Build panel.
    settings.projectFolderAdded = [&stored = settings_](const std::string& project) {
        return BuildWorkspace::read(stored).holds(project);
    };
    // The core's work starts in place on the client's reading thread that hands it a call, as the
    // connection's does: a call that never waits (hello, the device list) is answered there, with no
    // hand-over to a pool thread and back.
    core_ = ControlCore::create(HomeThread::startingOnAnyHome(environment_.pool), host_, grants_, clock_,
                                std::move(settings));

    auto server = std::make_unique<ControlServer>(environment_.socketPath, core_, maxClients,
                                                  environment_.pool, clock_);
    if (auto failure = server->start()) {
        if (failure->kind != ControlServerStartFailure::Kind::alreadyRunning) {
            Logger("control").error("Obrisk Devices: agent control is off: {}",
                                    controlplane_detail::failureForm(*failure));
        }
        core_.reset();
        host_.reset();
        grants_.reset();
        person_.reset();
        if (environment_.headless && environment_.quit) {
            environment_.quit();
        }
        return false;
    }
    server_ = std::move(server);
    PersonRequests::install(person_);
    if (environment_.presenter) {
        prompts_ = std::make_shared<ControlPrompts>(grants_, *environment_.presenter, environment_.main,
                                                    environment_.selfTest);
        prompts_->addMenuItem(settings_.boolean(allowAllKey).value_or(false));
    }
    spawnDetached(environment_.main, wire(), "control plane wiring");
    if (environment_.headless) {
        spawnDetached(environment_.main, watchForIdle(stop_.get_token()), "headless idle watch");
    }
    return true;
}

void ControlPlane::setPairs(std::weak_ptr<AgentPairs> pairs) {
    pairs_ = std::move(pairs);
    if (host_) {
        host_->setPairs(pairs_);
    }
}

void ControlPlane::stop() {
    stop_.request_stop();
}

void ControlPlane::refuseAgentCalls() {
    if (server_) {
        server_->refuseCalls();
    }
}

boost::asio::awaitable<bool> ControlPlane::closeConnections() {
    if (!server_) {
        co_return true;
    }
    // Off the main loop: the calls it waits for may end there.
    std::function<bool()> closing = [server = server_.get()] { return server->closeConnections(); };
    co_return co_await offload(std::move(closing), "control.close");
}

bool ControlPlane::mayUseAllVirtualDevices() const {
    return settings_.boolean(allowAllKey).value_or(false);
}

void ControlPlane::settingsChanged() {
    if (!grants_) {
        return;
    }
    // Only a real change reaches the grants: a switch they make writes the file again, and that
    // write comes back here with the value they already hold.
    auto follow = [](std::shared_ptr<ControlGrants> grants, bool wanted) -> boost::asio::awaitable<void> {
        if (co_await grants->allowsAllVirtual() != wanted) {
            co_await grants->setAllowAllVirtual(wanted);
        }
    };
    spawnDetached(environment_.main, follow(grants_, mayUseAllVirtualDevices()), "allow-all setting");
}

void ControlPlane::toggleMayUseAllVirtualDevices() {
    if (grants_) {
        spawnDetached(environment_.main, grants_->setAllowAllVirtual(!mayUseAllVirtualDevices()),
                      "allow-all switch");
    }
}

boost::asio::awaitable<void> ControlPlane::wire() {
    std::shared_ptr<ControlCore> core = core_;
    spawnDetached(environment_.main, poolTicks(stop_.get_token()), "device pool maintenance");
    MainHandle handle = mainHandle();
    auto pressure = [handle](MemoryPressure level) {
        handle([level](ControlPlane& plane) { plane.memoryPressureChanged(level); });
    };
    memorySource_ = environment_.watchMemory
                        ? environment_.watchMemory(pressure)
                        : std::shared_ptr<void>(MemoryPressureWatch::start(environment_.main, pressure));
    if (prompts_) {
        co_await prompts_->attach(settings_);
    }
    // Followed before the call observer goes in, so the history never runs ahead of the leases.
    if (environment_.presence) {
        environment_.presence->follow(core);
    }
    MainHandle onMain = mainHandle();
    auto recordCall = [onMain](const ControlCallEvent& event) {
        AgentCallRecord record = AgentCallRecord::from(event);
        onMain([record](ControlPlane& plane) {
            if (plane.environment_.presence) {
                plane.environment_.presence->record(record);
            }
            if (plane.environment_.recordCall) {
                plane.environment_.recordCall(record);
            }
        });
    };
    co_await core->setCallObserver(recordCall);
    auto retained = [onMain](const std::string&, const std::string& message) {
        onMain([message](ControlPlane& plane) { plane.model_.setNotice(message); });
    };
    co_await core->setRetainedObserver(retained);
}

boost::asio::awaitable<void> ControlPlane::poolTicks(std::stop_token stop) {
    // Only a weak hold between passes: a loop torn down with its executor must not be what
    // destroys the core (and its strands) after the executor's services are gone.
    std::weak_ptr<ControlCore> weakCore = core_;
    while (!stop.stop_requested()) {
        try {
            co_await clock_.sleep(tickPeriod, stop);
        } catch (...) { }
        if (stop.stop_requested()) {
            break;
        }
        std::shared_ptr<ControlCore> core = weakCore.lock();
        if (!core) {
            break;
        }
        co_await poolPass(core);
    }
}

boost::asio::awaitable<void> ControlPlane::poolPass(std::weak_ptr<ControlCore> weakCore) {
    std::shared_ptr<ControlCore> core = weakCore.lock();
    if (!core) {
        co_return;
    }
    try {
        co_await core->poolMaintenance();
    } catch (...) {
        // the next pass tries again
    }
}

void ControlPlane::memoryPressureChanged(MemoryPressure level) {
    HostMemory& memory = host_->poolState().memory;
    if (!memorySource_) {
        memory.critical = false;
        return;
    }
    memory.critical = level == MemoryPressure::critical;
    if (memory.critical) {
        spawnDetached(environment_.main, poolPass(core_), "memory pressure pool pass");
    }
}

boost::asio::awaitable<bool> ControlPlane::isBusy() {
    if (environment_.anyWindowVisible && environment_.anyWindowVisible()) {
        co_return true;
    }
    if (!server_ || server_->clientCount() > 0 || !model_.liveIDs().empty()) {
        co_return true;
    }
    // The core is held while its strand answers: the plane may go meanwhile, and the core with it.
    std::shared_ptr<ControlCore> core = core_;
    co_return co_await core->hasPoolCleanupWork();
}

boost::asio::awaitable<void> ControlPlane::watchForIdle(std::stop_token stop) {
    // Runs on the main executor, where the plane is also destroyed: it is there after each wait
    // for as long as `alive` is. Stopped, it checks nothing more: the plane is going.
    std::weak_ptr<bool> alive = alive_;
    Clock::Duration idle{};
    while (!stop.stop_requested()) {
        try {
            co_await clock_.sleep(tickPeriod, stop);
        } catch (...) { }
        if (stop.stop_requested() || alive.expired()) {
            co_return;
        }
        bool busy = co_await isBusy();
        if (alive.expired()) {
            co_return;
        }
        if (busy) {
            idle = {};
            continue;
        }
        idle += tickPeriod;
        // Not reset after the request: while the app stays idle and alive, it asks again.
        if (idle >= idleQuit && environment_.quit) {
            environment_.quit();
        }
    }
}

boost::asio::awaitable<void> ControlPlane::stepAside() {
    try {
        // The core writes its reply to control_replace after calling for this.
        co_await clock_.sleep(stepAsideDelay);
    } catch (...) { }
    if (server_) {
        server_->stop();
    }
    if (environment_.quit) {
        environment_.quit();
    }
}

} // namespace obrisk
