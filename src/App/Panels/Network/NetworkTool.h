#pragma once

// The app's one owner of capture sessions, one per device: starts the session of the device the
// network panel shows, keeps a session nobody watches for a minute of grace before stopping it (so
// flipping between devices loses nothing), ends a device's capture when its use ends, and tells the
// pane rail whether a device's capture runs.
//
//   auto network = std::make_shared<NetworkTool>(main, NetworkDependencies::live(pool.executor(), tools));
//   network->open(target);                 // the panel shows the target
//   network->close();                      // the panel went; the session's grace begins
//   bool confirmed = co_await network->finish(id, ManagedPlatform::android(serial));
//
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/DeviceWorkTools.h"
#include "App/Panels/Network/NetworkDependencies.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/NetworkTarget.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class NetworkTool final : public NetworkUse, public std::enable_shared_from_this<NetworkTool> {
public:
    using Sessions = std::map<std::string, std::shared_ptr<NetworkSession>>;

    static constexpr std::chrono::seconds defaultGrace{60};

    NetworkTool(MainExecutor& main, NetworkDependencies deps, Clock::Duration grace = defaultGrace);
    ~NetworkTool() override;
    NetworkTool(const NetworkTool&) = delete;
    NetworkTool& operator=(const NetworkTool&) = delete;

    Observable<Sessions> sessions;
    // The last grace stop whose clean-up was not confirmed; a confirmed finish clears it.
    Observable<std::optional<std::string>> problem;
    // Called with a device id whenever isRunning(id) may have changed (the rail's live dot).
    std::function<void(const std::string& id, bool running)> onRunningChange;

    const NetworkDependencies& deps() const noexcept { return deps_; }
    std::shared_ptr<NetworkSession> session(const std::string& id) const;

    // The panel shows `target`: its session runs (a fresh one in place of a stopped one), and the
    // device shown before gets its grace.
    void open(const NetworkTarget& target);
    // The panel shows no device any more: the one it showed gets its grace.
    void close();
    // The device's use ends: its session stops at once and a reverse a relay of this app left on an
    // Android device is removed; true when that is confirmed.
    boost::asio::awaitable<bool> finish(std::string id, ManagedPlatform platform) override;
    bool isRunning(const std::optional<std::string>& id) const;

private:
    void scheduleStop(const std::string& id);
    boost::asio::awaitable<void> graceStop(std::weak_ptr<NetworkTool> tool,
                                           std::shared_ptr<NetworkSession> session, std::string id,
                                           std::stop_token stop);
    void watch(const std::string& id, const std::shared_ptr<NetworkSession>& session);
    void put(const std::string& id, std::shared_ptr<NetworkSession> session);
    void drop(const std::string& id, const std::shared_ptr<NetworkSession>& session);
    void tellRunning(const std::string& id);

    MainExecutor& main_;
    NetworkDependencies deps_;
    Clock::Duration grace_;
    std::optional<std::string> visibleID_;
    std::map<std::string, MainTask> graces_;
    std::map<std::string, Subscription> watches_;
};

} // namespace obrisk
