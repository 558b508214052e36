#pragma once

// Agent control for the whole process: started once when the app has launched, it reads the
// agent-control settings, creates the person's grants, the app's host, the control core and the
// control socket's server, wires the core and the grants to the app (consent prompts and the
// allow-all menu item, the call history, the notice line), runs the device pool's maintenance
// every 15 s, and, when the app runs headless for an agent, quits after 300 s of idleness and
// steps aside for another build that takes the socket over.
//
//   ControlPlane plane(model, settings, {.main = main.executor(), .pool = pool.executor(), ...});
//   plane.start();   // on the main executor; false when agent control is off
//
// Lives on the main executor; the core and the grants are actors on the pool and reach the app
// only through tasks they post to the main executor. Heavy: pulls the core and the server.

#include "App/Control/AgentCallRecord.h"
#include "App/Control/AlertPresenter.h"
#include "App/Model/AgentModel.h"
#include "App/Performance/MemoryPressureWatch.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "DeviceControl/Session/ControlSessionInterface.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Settings.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class AgentPairs;
class AgentPresence;
class AgentSessions;
class AppControlHost;
class AppPerformanceHost;
class ControlGrants;
class ControlPrompts;
class ControlServer;
class PersonRequests;

class ControlPlane {
public:
    struct Environment {
        Executor main; // where the model and this plane live
        Executor pool; // the control actors and the server's calls
        Clock* clock = nullptr; // default: the live clock
        std::string socketPath;
        std::optional<std::string> build;
        bool headless = false;
        bool selfTest = false;
        // Shows alerts and the menu item; none when no window can be shown, so nobody can be asked.
        AlertPresenter* presenter = nullptr;
        // Shows the help requests when there is no presenter (the headless app on a display it can
        // reach); the consent prompts stay unasked there.
        AlertPresenter* requestPresenter = nullptr;
        ControlSessionFactory sessions;
        std::function<void()> quit; // the orderly quit request
        std::function<bool()> anyWindowVisible;
        // The person's picture of agent control: it follows the core and keeps the call history.
        std::shared_ptr<AgentPresence> presence;
        std::function<void(const AgentCallRecord&)> recordCall; // any further reader of the calls
        // Makes the performance tools' host (AppPerformanceServices.h); none: those tools are refused.
        std::function<std::shared_ptr<AppPerformanceHost>(AgentModel&, Executor, Clock&,
                                                          std::shared_ptr<AgentSessions>, std::stop_token)>
            performance;
        // Starts the memory-pressure source with the plane's handler; what it answers is kept while
        // the plane lives (nothing: no source). Default: the system's pressure triggers.
        std::function<std::shared_ptr<void>(MemoryPressureWatch::Handler)> watchMemory;
    };

    static constexpr std::string_view allowAllKey = "agentsMayUseAllVirtualDevices";
    static constexpr std::string_view lingerKey = "deviceLingerSeconds";
    static constexpr std::string_view reserveKey = "devicePoolReserveBytes";
    static constexpr std::string_view idleKey = "devicePoolIdleSeconds";
    static constexpr std::chrono::seconds consentTimeout{120};
    static constexpr std::chrono::seconds drainPatience{30};
    static constexpr std::size_t maxClients = 64;
    static constexpr std::chrono::seconds tickPeriod{15};
    static constexpr std::chrono::seconds idleQuit{300};
    static constexpr std::chrono::milliseconds stepAsideDelay{100};

    ControlPlane(AgentModel& model, Settings& settings, Environment environment);
    ~ControlPlane();
    ControlPlane(const ControlPlane&) = delete;
    ControlPlane& operator=(const ControlPlane&) = delete;

    // Starts agent control once; a second call does nothing. False when the socket could not be
    // served (another app serves it, or its path is unusable): a headless app then quits.
    bool start();

    // The pieces, once started.
    const std::shared_ptr<ControlCore>& core() const noexcept { return core_; }
    ControlServer* server() const noexcept { return server_.get(); }
    const std::shared_ptr<ControlPrompts>& prompts() const noexcept { return prompts_; }
    const std::shared_ptr<ControlGrants>& grants() const noexcept { return grants_; }
    const std::shared_ptr<AppControlHost>& host() const noexcept { return host_; }
    const std::shared_ptr<PersonRequests>& personRequests() const noexcept { return person_; }

    // The app's iOS and Android pair, which agents start, call and stop through the host; held
    // weakly, as the pair goes first at quit. Before it is set, agents' pair calls are refused.
    void setPairs(std::weak_ptr<AgentPairs> pairs);

    // Stops the device work still running (its claims are kept) and the plane's own tasks: the
    // app is quitting.
    void stop();
    // The app quits: every agent's call still running is cancelled and answered as the app quitting,
    // and every later call is refused (ControlServer::refuseCalls); nothing before start.
    void refuseAgentCalls();
    // The app is about to end: agents are served no more. Every connection closes once its calls
    // have ended, which the main loop, still running, lets them do; a call that comes meanwhile is
    // refused as the app quitting. Bounded (ControlServer::closeConnections).
    // False when a call that did not end was left behind (it holds the core, not the model).
    boost::asio::awaitable<bool> closeConnections();
    Clock& clock() const noexcept { return clock_; }

    // The allow-all switch as the app's own menu shows it: whether agents may use every simulator
    // and emulator without asking (the stored setting, which follows the grants while consent
    // prompts can be shown), and the person asking for the other value (nothing before start).
    bool mayUseAllVirtualDevices() const;
    void toggleMayUseAllVirtualDevices();
    // The settings changed under the running app (the file edited by hand or by a script): the
    // grants follow the allow-all switch it now holds.
    void settingsChanged();

    // The settings as the plane reads them.
    static Clock::Duration lingerSetting(const Settings& settings);
    static DevicePoolPolicy poolSettings(const Settings& settings);

private:
    boost::asio::awaitable<void> wire();
    boost::asio::awaitable<void> poolTicks(std::stop_token stop);
    // The pressure now: critical marks the host's memory and runs one pool pass at once; a milder
    // level clears the mark, as does any event once no source is kept.
    void memoryPressureChanged(MemoryPressure level);
    static boost::asio::awaitable<void> poolPass(std::weak_ptr<ControlCore> core);
    boost::asio::awaitable<void> watchForIdle(std::stop_token stop);
    boost::asio::awaitable<bool> isBusy();
    boost::asio::awaitable<void> stepAside();
    // Posts work for the plane to the main executor; dropped once the plane is gone.
    struct MainHandle {
        std::weak_ptr<bool> alive;
        Executor main;
        ControlPlane* plane;
        void operator()(std::function<void(ControlPlane&)> work) const;
    };
    MainHandle mainHandle();

    AgentModel& model_;
    Settings& settings_;
    Environment environment_;
    Clock& clock_;
    bool started_ = false;
    std::stop_source stop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<PersonRequests> person_;
    std::shared_ptr<ControlGrants> grants_;
    std::shared_ptr<AppControlHost> host_;
    std::weak_ptr<AgentPairs> pairs_;
    std::shared_ptr<ControlCore> core_;
    std::unique_ptr<ControlServer> server_;
    std::shared_ptr<ControlPrompts> prompts_;
    std::shared_ptr<void> memorySource_;
};

} // namespace obrisk
