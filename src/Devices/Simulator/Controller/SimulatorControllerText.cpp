// What a simulator's picture shows: a cheap identity that changes with every frame and turn, and
// the text on the current frame, read upright.

#include "Devices/Simulator/Controller/SimulatorController.h"

namespace obrisk {

boost::asio::awaitable<std::optional<std::string>> SimulatorController::frameIdentity() {
    try {
        co_return screen_.frameID(interface_.orientationState().current());
    } catch (const ControlError&) {
        co_return std::nullopt; // nothing shown
    }
}

boost::asio::awaitable<ControlOCRResult> SimulatorController::readText(ControlOCROptions options) {
    ControllerGate::Pass pass = gate_.enter("readText(options:)");
    ControlOCRResult result = co_await screen_.readText(
        std::move(options), [this] { return interface_.orientationState().current(); });
    co_return result;
}

} // namespace obrisk
