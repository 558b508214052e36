#include "App/Control/AgentControl.h"

#include "App/Control/AgentPresence.h"
#include "App/Control/AppPerformanceServices.h"
#include "App/Control/ControlPlane.h"
#include "App/Control/ControlPrompts.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Session/ControlFlowStore.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Socket/ControlBuild.h"
#include "DeviceControl/Socket/ControlSocket.h"

namespace obrisk {

AgentModelHooks::AgentModelHooks(std::shared_ptr<AgentPresence> presence) : presence_(std::move(presence)) { }

std::vector<RecentAgentCalls::Call> AgentModelHooks::calls() const {
    std::vector<Call> calls;
    for (const AgentCallRecord& record : presence_->calls().records) {
        calls.push_back({.tool = record.tool,
                         .started = record.started,
                         .durationSeconds = record.duration,
                         .failed = record.failed,
                         .errorText = record.error});
    }
    return calls;
}

void AgentModelHooks::refusePendingPrompts() {
    if (auto prompts = prompts_.lock()) {
        prompts->refuseOpen();
    }
}

AgentControl::AgentControl(AgentParts parts, Settings& settings, Executor main, Executor control,
                           Options options)
    : teardown_(parts.teardown),
      presence_(options.hooks ? options.hooks->presence() : std::make_shared<AgentPresence>(main)),
      agents_(std::make_unique<DevicesModelAgents>(parts)) {
    ControlPlane::Environment environment;
    environment.main = std::move(main);
    environment.pool = control;
    environment.socketPath = options.socketPath ? *options.socketPath : ControlSocketPath::current();
    environment.build = ControlBuild::own();
    environment.headless = options.headless;
    environment.selfTest = options.selfTest;
    environment.presenter = options.presenter;
    environment.requestPresenter = options.requestPresenter;
    environment.sessions = ControlSession::factory(std::move(control), ControlFlowStore::shared());
    environment.quit = std::move(options.quit);
    environment.anyWindowVisible = std::move(options.anyWindowVisible);
    environment.presence = presence_;
    environment.performance = appPerformanceHostMaker();
    plane_ = std::make_unique<ControlPlane>(*agents_, settings, std::move(environment));
    hooks_ = std::move(options.hooks);
}

AgentControl::~AgentControl() {
    teardown_.setControlCore(nullptr);
    plane_->stop();
}

bool AgentControl::start() {
    if (!plane_->start()) {
        return false;
    }
    teardown_.setControlCore(std::make_shared<CoreDisconnectAll>(plane_->core()));
    if (hooks_) {
        hooks_->bind(plane_->prompts());
    }
    return true;
}

boost::asio::awaitable<void> AgentControl::releaseLingering() {
    std::shared_ptr<ControlCore> core = plane_->core();
    if (core) {
        co_await core->releaseLingering();
    }
}

void AgentControl::stop() {
    plane_->stop();
}

void AgentControl::refuseAgentCalls() {
    plane_->refuseAgentCalls();
}

boost::asio::awaitable<void> AgentControl::settlePool(Clock::Duration limit) {
    std::shared_ptr<ControlCore> core = plane_->core();
    if (!core) {
        co_return;
    }
    Clock& clock = plane_->clock();
    const Clock::TimePoint end = clock.now() + limit;
    while (co_await core->isPoolAdmitting() && clock.now() < end) {
        co_await clock.sleep(std::chrono::milliseconds(50), std::stop_token{});
    }
}

boost::asio::awaitable<bool> AgentControl::closeConnections() {
    co_return co_await plane_->closeConnections();
}

} // namespace obrisk
