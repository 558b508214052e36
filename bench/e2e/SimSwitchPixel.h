#pragma once

// The testbed phone's Airplane Mode switch as the end-to-end benchmarks watch it: where an agent
// taps it, and a pixel of its knob's travel read straight from the screen's shared memory, so a tap
// is timed until the screen shows it and not until some program says it sent it.
//
//   SwitchSpot spot = airplaneSwitch(*device, launch);   // Settings shown, the switch found
//   std::uint32_t before = pixelAt(framebuffer, spot);
//   ...tap...
//   untilChanged(framebuffer, spot, before);              // spins: the time is the change's own

#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace obrisk {

// The switch's centre as screen fractions and a pixel of its knob's travel, in panel pixels.
struct SwitchSpot {
    double x = 0, y = 0;
    std::size_t pixelX = 0, pixelY = 0;
};

// The switch on the Settings list, read from the device's element tree (Settings in front).
inline SwitchSpot airplaneSwitch(SimDevice& device) {
    SimCallResult snapshot = device.accessibilitySnapshot(std::nullopt);
    for (const auto& element : *snapshot.result.find("elements")->asList()) {
        const SimValue* label = element.find("label");
        if (element.find("automation")->asInteger() == 40 && label && *label->asText() == "Airplane Mode") {
            const auto& frame = *element.find("frame")->asList();
            double x = *frame[0].asNumber(), y = *frame[1].asNumber(), w = *frame[2].asNumber(),
                   h = *frame[3].asNumber();
            return {(x + w / 2) / 390, (y + h / 2) / 844, static_cast<std::size_t>((x + w * 0.2) * 3),
                    static_cast<std::size_t>((y + h / 2) * 3)};
        }
    }
    std::fprintf(stderr, "no Airplane Mode switch on the screen\n");
    std::abort();
}

inline std::uint32_t pixelAt(SimFramebuffer& framebuffer, const SwitchSpot& spot) {
    auto surface = framebuffer.currentSurface();
    surface->lockReadOnly();
    std::uint32_t value;
    std::memcpy(&value, surface->baseAddress() + spot.pixelY * surface->bytesPerRow() + spot.pixelX * 4, 4);
    surface->unlockReadOnly();
    return value;
}

// Waits (spinning, so the time is the change's own) until the pixel differs from `before`; false
// when it has not within five seconds.
inline bool untilChanged(SimFramebuffer& framebuffer, const SwitchSpot& spot, std::uint32_t before) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pixelAt(framebuffer, spot) == before) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace obrisk
