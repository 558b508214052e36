#pragma once

// The device's input as the phone takes it: the direct route's touches, keys and buttons (by their
// usage pages), the legacy route's message blocks, and the rotation message of the device's port.

#include "Platform/Simulator/SimInput.h"
#include "phone/Phone.h"

#include <cstdint>
#include <span>

namespace obrisk::testbed {

class DaemonInput {
public:
    // Input reaches `phone`; `host` logs what the device does with it.
    DaemonInput(Phone& phone, PhoneHost& host) : phone_(phone), host_(host) { }

    void take(const SimTouch& touch);
    void take(const SimKeyboardKey& key);
    void take(const SimButton& button);
    // The phone has no crown.
    void take(const SimCrownTurn&) { }
    void take(const SimLegacyTouch& touch);
    void take(const SimLegacyButton& button);
    void take(const SimLegacyUsage& event);
    // A message to the device's port: the rotation message turns the phone. The port's answer code.
    int port(std::span<const std::uint8_t> message);

private:
    void usage(std::uint32_t page, std::uint32_t code, bool down);

    Phone& phone_;
    PhoneHost& host_;
    // The legacy route's finger: down until lifted, one identity per touch.
    std::uint32_t legacyIdentity_ = 0;
    bool legacyTouching_ = false;
};

} // namespace obrisk::testbed
