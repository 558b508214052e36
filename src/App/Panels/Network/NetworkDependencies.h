#pragma once

// What a capture session reaches the outside through, so that a session can run against stand-ins:
// the hub probes, whether the studio app is installed, the relay maker, adb, and the polling step
// with the clock it is measured on.
//
//   NetworkDependencies deps = NetworkDependencies::live(pool.executor(), tools);
//   auto session = std::make_shared<NetworkSession>(main, target, deps);
//
// Every operation may be called from any thread. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Panels/Network/NetworkTarget.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "SkarvoClient/SkarvoFeed.h"
#include "SkarvoClient/SkarvoHubStatus.h"
#include "SkarvoClient/SkarvoRelay.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {

class NetworkStore;
class Tools;

struct NetworkDependencies {
    using Adb = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments)>;

    std::function<boost::asio::awaitable<SkarvoHubStatus>()> hubStatus;
    std::function<boost::asio::awaitable<bool>()> hubListening;
    std::function<bool()> studioInstalled;
    std::function<std::shared_ptr<SkarvoFeed>(std::shared_ptr<NetworkStore> store,
                                              const NetworkTarget& target)>
        makeFeed;
    Adb adb;
    Clock::Duration pollInterval = std::chrono::milliseconds(250);
    // Where the adb reverse's calls queue up (any executor; one strand per reverse).
    Executor executor;
    // What the session's sleeps and the tool's grace are measured on.
    Clock* clock = &Clock::live();

    // The hub on 8989, the studio's desktop entry, a SkarvoRelay on `executor`, adb of `tools` with
    // its ten-second limit, and a 0.25 s step on the live clock.
    static NetworkDependencies live(Executor executor, const Tools& tools);

    // The relay set-up for a target: what its apps must say they are, and whether traffic must wait
    // for a matching hello (simulators only, where another simulator's apps share the loopback).
    static SkarvoRelay::Configuration relayConfiguration(const NetworkTarget& target);
};

} // namespace obrisk
