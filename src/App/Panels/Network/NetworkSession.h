#pragma once

// The capture of one device's app traffic through the companion hub: checks the hub and keeps
// checking it, runs a relay the app's SDK connects to (reached from an Android device through an
// adb reverse of its port 8989, from a simulator through the guide's relay URL), follows the relay's
// events, and every poll step turns the store into the rows the network list shows.
//
//   auto session = std::make_shared<NetworkSession>(main, target, deps);
//   session->start();                       // the run loop on the main executor
//   session->filter.set(NetworkFilter{"api"});
//   bool confirmed = co_await session->stop();   // the reverse is gone (or was never there)
//
// Everything here lives on the main executor: the properties, the run loop, the event loop and the
// stop. Filtering runs on the blocking pool over copies. The event loop holds the session weakly;
// the run and stop tasks hold it while they run. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Panels/Network/AppGuide.h"
#include "App/Panels/Network/NetworkApp.h"
#include "App/Panels/Network/NetworkDependencies.h"
#include "App/Panels/Network/NetworkTarget.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"
#include "Runtime/UUID.h"
#include "SkarvoClient/NetworkFilter.h"
#include "SkarvoClient/NetworkPeerIdentity.h"
#include "SkarvoClient/NetworkRecord.h"
#include "SkarvoClient/NetworkRow.h"
#include "SkarvoClient/RelayEvent.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class ADBReverse;
class NetworkStore;
class SkarvoFeed;

class NetworkSession : public std::enable_shared_from_this<NetworkSession> {
public:
    struct State {
        // Declaration order is the order the state view weighs them in.
        enum class Kind : std::uint8_t {
            skarvoBad, // something else answers on the hub's port; text says so
            unsupported, // no capture for this kind of device; text says why
            failed, // reaching the device or stopping failed; text is the failure's
            checking,
            skarvoStopped, // hub down, studio installed
            skarvoMissing, // hub down, studio not installed
            waitingForApp,
            live,
            stopped,
        };
        Kind kind = Kind::checking;
        std::string text; // skarvoBad, unsupported, failed

        static State skarvoBad(std::string text) { return {Kind::skarvoBad, std::move(text)}; }
        static State unsupported(std::string text) { return {Kind::unsupported, std::move(text)}; }
        static State failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static State checking() { return {Kind::checking, {}}; }
        static State skarvoStopped() { return {Kind::skarvoStopped, {}}; }
        static State skarvoMissing() { return {Kind::skarvoMissing, {}}; }
        static State waitingForApp() { return {Kind::waitingForApp, {}}; }
        static State live() { return {Kind::live, {}}; }
        static State stopped() { return {Kind::stopped, {}}; }

        friend bool operator==(const State&, const State&) = default;
    };

    static constexpr std::string_view wiredIPhoneText =
        "Wired iPhone traffic isn't available in this panel. Use Skarvo Studio with Skarvo's iOS SDK over "
        "Wi-Fi and Allow LAN on.";
    static constexpr std::string_view refusedSuffix =
        " said it isn't this kind of device, so its traffic was refused.";
    // Ticks of the poll step between routine hub rechecks, while the hub is up and while it is down,
    // and before the hub is first seen running (as a multiple of the step).
    static constexpr int upRecheckTicks = 20;
    static constexpr int downRecheckTicks = 8;
    static constexpr int absentWaitSteps = 8;
    // An Android device's foreground guide is looked up on the ticks leaving this remainder.
    static constexpr int guideTickPeriod = 20;
    static constexpr int guideTickOffset = 4;
    // More new rows than this are shown at once rather than eased in.
    static constexpr std::size_t animatedRowGrowth = 4;

    NetworkSession(MainExecutor& main, NetworkTarget target, NetworkDependencies deps);
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    Observable<State> state{State::checking()};
    // The store's rows after the filter, newest first.
    Observable<std::vector<NetworkRow>> rows;
    // Apps that identified themselves, first seen first; never shrinks.
    Observable<std::vector<NetworkApp>> apps;
    Observable<std::optional<AppGuide>> guide;
    // The last refusal.
    Observable<std::optional<std::string>> note;
    // Records stored since the rows were last taken while the list did not follow.
    Observable<std::int64_t> unseen{0};
    Observable<std::optional<NetworkRecord>> selected;
    Observable<std::optional<std::uint16_t>> relayPort;
    // Written by the panel: a changed filter recomputes the rows at the next step even while the
    // list does not follow; following again takes the latest rows and resets `unseen`.
    Observable<NetworkFilter> filter;
    Observable<bool> isFollowing{true};

    // "ws://127.0.0.1:<port>" while the relay runs.
    std::optional<std::string> relayURL() const;
    const NetworkTarget& target() const noexcept { return target_; }
    const std::shared_ptr<NetworkStore>& store() const noexcept { return store_; }
    // The run loop exists (running, failed or stopped).
    bool hasRunTask() const noexcept { return static_cast<bool>(runTask_); }

    // Starts the run loop once; a wired iPhone is refused.
    void start();
    // After a failure and with no stop running: tears the failed attempt down and starts again.
    void retry();
    // Tears the capture down once, however often it is called; true when the device's reverse (if
    // any) was removed or found gone.
    boost::asio::awaitable<bool> stop();
    void clear();
    void select(const std::optional<std::string>& id);

private:
    void startRun(MainTask failedAttempt);
    static boost::asio::awaitable<void> run(std::shared_ptr<NetworkSession> self, MainTask failedAttempt,
                                            std::stop_token stop);
    static boost::asio::awaitable<void> tearDown(std::shared_ptr<NetworkSession> self, OneShot<bool> result);
    boost::asio::awaitable<void> rest(Clock::Duration duration, std::stop_token stop);
    boost::asio::awaitable<void> reach();
    // Removes the reverse (forgotten unless kept for a retry; a kept one's failure is ignored), then
    // stops the relay and its event loop.
    boost::asio::awaitable<void> endAttempt(bool keepReverse);
    boost::asio::awaitable<void> stopFeed();
    boost::asio::awaitable<void> recheckHub(std::stop_token stop);
    boost::asio::awaitable<void> refresh();
    void apply(const RelayEvent& event);
    void settle();
    void showHubDown(const SkarvoHubStatus& status);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    NetworkTarget target_;
    std::shared_ptr<NetworkStore> store_;
    MainTask runTask_;
};

} // namespace obrisk
