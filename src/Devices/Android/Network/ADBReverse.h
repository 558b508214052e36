#pragma once

// Points an Android device's port 8989 at this machine's network relay through `adb reverse`, and
// takes it back: the SDK inside an app on the device sends its traffic to its own loopback port
// 8989, the port the capture hub listens on at the desk. A reverse of that port that something else
// had set (not one of a relay's ports) is put back when the relay's is removed.
//
//   ADBReverse reverse(executor, serial, ADBReverse::live(tools));
//   co_await reverse.install(relayPort);   // the device's tcp:8989 now reaches the relay
//   co_await reverse.remove();             // gone again (or the earlier reverse is back)
//
// Everything goes through the adb command-line tool; only its listings decide whether a change
// took. Calls on one instance run one at a time.

#include "Runtime/Actor.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Tools;

class ADBReverse : public Actor {
public:
    // Runs adb with these arguments; answers its standard output, throws its failure.
    using Runner = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments)>;

    static constexpr std::uint16_t devicePort = 8989;
    static constexpr std::uint16_t firstRelayPort = 28989;
    static constexpr std::uint16_t lastRelayPort = 29088;
    static constexpr std::chrono::seconds commandLimit{10};

    ADBReverse(const Executor& executor, std::string serial, Runner adb);

    // adb of `tools`, each command ended after ten seconds; the serial after "-s" follows the phone's
    // current route.
    static Runner live(const Tools& tools);

    static bool isRelayPort(std::uint16_t port) noexcept {
        return port >= firstRelayPort && port <= lastRelayPort;
    }

    // Reverses the device's tcp:8989 to `relayPort` and confirms it in the listing.
    boost::asio::awaitable<void> install(std::uint16_t relayPort);
    // Removes the relay's reverse, putting back the earlier one; a device that left adb counts as done.
    boost::asio::awaitable<void> remove();
    // Removes a reverse of tcp:8989 that points at a relay port (one an earlier relay left behind).
    boost::asio::awaitable<void> sweepLeftover();

    // The host port a reverse listing sends the device's tcp:8989 to: the first line whose last two
    // words are tcp:8989 and tcp:<port> decides.
    static std::optional<std::uint16_t> parseBridgeTarget(std::string_view listing);

    // The foreign reverse seen by the last install, put back by remove.
    std::optional<std::uint16_t> previous() const noexcept { return previous_; }

private:
    boost::asio::awaitable<void> installOnStrand(std::uint16_t relayPort);
    boost::asio::awaitable<void> removeOnStrand();
    boost::asio::awaitable<void> sweepOnStrand();
    boost::asio::awaitable<std::optional<std::uint16_t>> currentTarget();
    boost::asio::awaitable<void> setReverse(std::uint16_t hostPort);
    // Whether removal is confirmed; throws what a command threw.
    boost::asio::awaitable<bool> removeAndConfirm();
    boost::asio::awaitable<bool> isGone();

    std::string serial_;
    Runner adb_;
    std::optional<std::uint16_t> previous_; // touched only on the strand
};

} // namespace obrisk
