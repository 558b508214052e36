#pragma once

// The app's agent control as one piece: the control plane over the app model, with the threads
// the control actors and the socket's calls run on, the saved-flow store, the agents' presence, and
// the model's Disconnect All reaching the control core.
//
//   ExecutorPool controlThreads(AgentControl::controlThreads);   // made before the main loop: it
//   LoopMainExecutor main;                                       // outlives what the loop drops at its end
//   auto hooks = std::make_shared<AgentModelHooks>(std::make_shared<AgentPresence>(main.executor()));
//   services.agentCalls = hooks;           // the model's recent calls and consent prompts
//   services.agents = hooks;
//   DevicesModel model(main, settings, services);
//   options.hooks = hooks;
//   AgentControl control(AgentParts::of(model), settings, main.executor(), controlThreads.executor(),
//   options); model.inventory().startRefreshing(); control.start();                       // false: the
//   socket could not be served
//   ...                                    // quitting:
//   co_await control.releaseLingering();
//   control.stop();
//   co_await model.teardown().disconnectAll();
//   co_await control.closeConnections();   // while the main loop still runs
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Control/AgentParts.h"
#include "App/Control/AlertPresenter.h"
#include "App/Model/ModelPanels.h"
#include "App/Model/RecentAgentCalls.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class AgentPresence;
class ControlPlane;
class ControlPrompts;
class DevicesModelAgents;
class SessionTeardown;
class Settings;

// What the model is made with before agent control exists: the agents' recent calls for problem
// reports (the presence's history) and the refusal of consent prompts still open when the person
// disconnects everything (the plane's prompts, once agent control has started). Main executor only.
class AgentModelHooks final : public RecentAgentCalls, public AgentConsentPrompts {
public:
    explicit AgentModelHooks(std::shared_ptr<AgentPresence> presence);

    void bind(std::weak_ptr<ControlPrompts> prompts) { prompts_ = std::move(prompts); }
    const std::shared_ptr<AgentPresence>& presence() const noexcept { return presence_; }

    std::vector<Call> calls() const override;
    void refusePendingPrompts() override;

private:
    std::shared_ptr<AgentPresence> presence_;
    std::weak_ptr<ControlPrompts> prompts_;
};

class AgentControl {
public:
    struct Options {
        bool headless = false;
        bool selfTest = false;
        // Shows the consent alerts; none when no window can be shown.
        AlertPresenter* presenter = nullptr;
        // Shows the help requests when there is no presenter; none: nobody can be asked for help.
        AlertPresenter* requestPresenter = nullptr;
        std::function<bool()> anyWindowVisible;
        std::function<void()> quit; // the app's orderly quit request
        // Default: the process's control socket path.
        std::optional<std::string> socketPath;
        // The model's hooks, whose presence this control records into; default: a presence of its
        // own, and the model keeps its stand-ins.
        std::shared_ptr<AgentModelHooks> hooks;
    };

    static constexpr std::size_t controlThreads = 2;

    // `control`: the threads the control actors and the socket's calls run on. Tasks of the main
    // loop hold the core's strands on them, so they must outlive the loop itself.
    AgentControl(AgentParts parts, Settings& settings, Executor main, Executor control, Options options);
    ~AgentControl();
    AgentControl(const AgentControl&) = delete;
    AgentControl& operator=(const AgentControl&) = delete;

    // Serves the control socket; false when it cannot (a headless app has then been asked to quit).
    bool start();
    // Lets the leases that linger after their agents released them go; nothing before start.
    boost::asio::awaitable<void> releaseLingering();
    // The app is quitting: device work still running stops (its claims are kept).
    void stop();
    // First of all as the app quits: every agent's call still running ends, answered as the app
    // quitting, and every later one is refused (ControlPlane::refuseAgentCalls).
    void refuseAgentCalls();
    // After stop: waits, at most `limit`, for a pool pass or pool boot still under way to end, so
    // that none is cut off mid-step by the end of the main loop while it holds the model's devices.
    boost::asio::awaitable<void> settlePool(Clock::Duration limit);
    // Last of all before the main loop ends: closes every agent's connection once its calls have
    // ended (ControlPlane::closeConnections); nothing before start.
    boost::asio::awaitable<bool> closeConnections();

    ControlPlane& plane() const noexcept { return *plane_; }
    const std::shared_ptr<AgentPresence>& presence() const noexcept { return presence_; }

private:
    SessionTeardown& teardown_;
    std::shared_ptr<AgentPresence> presence_;
    std::shared_ptr<AgentModelHooks> hooks_;
    std::unique_ptr<DevicesModelAgents> agents_;
    std::unique_ptr<ControlPlane> plane_;
};

} // namespace obrisk
