#pragma once

// What the Wi-Fi guide of one device shows: three numbered steps from plugging it in to finding it
// over Wi-Fi, the problem to show, and the action to offer, all pure functions of a few facts the
// guide view gathers. The view rebuilds the state whenever one of them changes; an unchanged state
// compares equal, so nothing redraws.
//
//   WifiGuideState state{.cable = phone.cable, .paired = hub.isPaired(phone.udid), ...};
//   for (const WifiGuideState::Step& step : state.steps()) { ... }
//   if (auto problem = state.problem()) { show(problem->message()); }
//   switch (state.action()) { case WifiGuideState::Action::pair: ... }

#include "Devices/iPhone/Wifi/WifiFailure.h"
#include "Devices/iPhone/Wifi/WifiPhone.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct WifiGuideState {
    enum class Status : std::uint8_t { done, current, waiting };
    enum class Action : std::uint8_t { pair, forget, none };

    struct Step {
        std::string title;
        std::string detail;
        Status status = Status::waiting;
        bool operator==(const Step&) const = default;
    };

    bool cable = false;
    bool paired = false; // a record with the device's UDID is stored
    bool reachable = false; // an advert on this network carried the device's tag
    bool working = false; // the guide's own pairing is running
    LocalNetworkState permission = LocalNetworkState::unknown;
    std::optional<WifiFailure> failure; // of the last pairing attempt
    bool hasReadyWifiRoute = false;

    bool operator==(const WifiGuideState&) const = default;

    // "Connect with USB", "Trust this computer", then "Pair for Wi-Fi" or, once paired, "Go wireless".
    std::array<Step, 3> steps() const;
    // A device that already works over Wi-Fi shows none, not even a stored failure.
    std::optional<WifiFailure> problem() const;
    // An explicit action is offered as it is; without one, the state's own choice.
    Action action(std::optional<Action> chosen = std::nullopt) const;
};

} // namespace obrisk
