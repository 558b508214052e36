/*
 * Turns the gathered facts into what the guide shows, without changing them. The steps, the
 * problem and the offered action are worked out separately from the same fields, and in each of
 * them the order of the tests decides which fact wins when several hold.
 */
#include "Devices/iPhone/Wifi/WifiGuideState.h"
#include "Runtime/PlatformWords.h"

namespace obrisk {

std::array<WifiGuideState::Step, 3> WifiGuideState::steps() const {
    using S = Status;
    // Starts as done, which holds for a cable or an earlier pairing. Paired with the cable out
    // stays done and only the detail changes.
    Step usb{"Connect with USB", "", S::done};
    if (cable) {
        usb.detail = "Connected with a cable";
    } else if (paired) {
        usb.detail = "Only needed for setup";
    } else {
        usb = {usb.title, "Connect this device to " + std::string(PlatformWords::thisComputer), S::current};
    }

    Step trust{"Trust " + std::string(PlatformWords::thisComputer), "Trusted", S::done};
    if (!paired) {
        trust = cable ? Step{trust.title, "Unlock the device and tap Trust if asked", S::current}
                      : Step{trust.title, "Unlock the device after connecting", S::waiting};
    }

    Step wireless;
    // Pairing is tested before `working`, so a phone that already has a record keeps the "Go
    // wireless" title while a new pairing runs.
    if (paired) {
        wireless = reachable
                       ? Step{"Go wireless", "Available over Wi-Fi", S::done}
                       : Step{"Go wireless", "Paired. Waiting for the device on this network.", S::current};
    } else if (working) {
        wireless = {"Pair for Wi-Fi", "Follow any prompt on the device.", cable ? S::current : S::waiting};
    } else if (cable) {
        wireless = {"Pair for Wi-Fi", "Choose Pair for Wi-Fi below.", S::current};
    } else {
        wireless = {"Pair for Wi-Fi", "Available once the cable is connected.", S::waiting};
    }
    return {std::move(usb), std::move(trust), std::move(wireless)};
}

std::optional<WifiFailure> WifiGuideState::problem() const {
    // A working route comes first, so the failure of an earlier attempt is hidden but stays in the
    // state.
    if (hasReadyWifiRoute || (paired && reachable)) {
        return std::nullopt;
    }
    if (failure) {
        return failure;
    }
    if (paired && permission == LocalNetworkState::denied) {
        return WifiFailure(WifiFailure::Case::localNetworkDenied);
    }
    // A cable silences this hint: paired, allowed, unreachable and unplugged gives sameNetwork,
    // the same facts with the cable in give none.
    if (paired && permission == LocalNetworkState::allowed && !cable && !reachable) {
        return WifiFailure(WifiFailure::Case::sameNetwork);
    }
    return std::nullopt;
}

WifiGuideState::Action WifiGuideState::action(std::optional<Action> chosen) const {
    if (chosen) {
        return *chosen;
    }
    if (working || hasReadyWifiRoute) {
        return Action::none;
    }
    if (paired) {
        // With no advert seen, forgetting is the way to get back to the pairing steps.
        return reachable ? Action::none : Action::forget;
    }
    return cable ? Action::pair : Action::none;
}

} // namespace obrisk
