#pragma once

// A simulator device's screens as the runtime offers them: the device's IO client lists its ports,
// a display port carries a screen, and a screen hands out its current shared surface and calls back
// when a frame lands or the surface is replaced.
//
//   for (const SimIOPort& port : io->ports()) {
//       if (port.identifier == "com.apple.framebuffer.display" && port.screen) {
//           auto surface = port.screen->surface();        // nothing while the display has none
//       }
//   }
//
// Light header: standard library only.

#include "Platform/Simulator/SimValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {

// A shared frame surface: 32-bit pixels that the simulator writes and readers copy while it is
// locked. The seed changes whenever the simulator writes the surface.
class SimSurface {
public:
    virtual ~SimSurface() = default;

    virtual std::uint32_t surfaceID() const = 0;
    virtual std::uint32_t seed() const = 0;
    virtual std::size_t width() const = 0;
    virtual std::size_t height() const = 0;
    virtual std::size_t bytesPerRow() const = 0;
    // A four-character code, first character in the most significant byte ('BGRA').
    virtual std::uint32_t pixelFormat() const = 0;

    // Read-only lock; false when the surface cannot be locked (then nothing may be read).
    virtual bool lockReadOnly() = 0;
    virtual void unlockReadOnly() = 0;
    // The first byte of the pixels; valid only while locked.
    virtual const std::uint8_t* baseAddress() const = 0;
    // Where the pixels are shared memory mapped into this process, lets go of the pages of them that
    // a read made resident here: the picture stays the surface's, and the next read after a lock
    // finds the current one. Nothing where the platform keeps no such pages.
    virtual void giveBackPages() { }

    static constexpr std::uint32_t bgra = 0x42475241; // 'BGRA'
};

// What a screen calls while registered, on threads of the platform's choosing.
struct SimScreenCallbacks {
    // A new frame is on the current surface.
    std::function<void()> frame;
    // The screen now shows another surface.
    std::function<void()> surfacesChanged;
    std::function<void()> propertiesChanged;
};

// One display of a device.
class SimScreen {
public:
    virtual ~SimScreen() = default;

    // The surface shown now; nothing while the display has none.
    virtual std::shared_ptr<SimSurface> surface() const = 0;
    // Whether this runtime can call back on frames at all; registerCallbacks is only asked after yes.
    virtual bool offersCallbacks() const = 0;
    // Callbacks keep arriving until unregistered under the same token.
    virtual void registerCallbacks(const SimUUID& token, SimScreenCallbacks callbacks) = 0;
    // Does nothing for a token that is not registered.
    virtual void unregisterCallbacks(const SimUUID& token) = 0;
};

// One port of a device's IO client; `screen` is null for a port that carries none.
struct SimIOPort {
    std::string identifier;
    std::shared_ptr<SimScreen> screen;
};

// A device's IO client.
class SimDeviceIO {
public:
    virtual ~SimDeviceIO() = default;

    virtual std::vector<SimIOPort> ports() const = 0;
    // Asks the runtime to list the ports afresh (a display appears some time after boot).
    virtual void updatePorts() = 0;
};

} // namespace obrisk
