#pragma once

// The inside of the phone: its state and the scene drawn from it. Private to the phone library.

#include "Phone.h"
#include "PhoneState.h"

namespace obrisk::testbed {

struct Phone::Impl : PhoneState {
    using PhoneState::PhoneState;

    // The scene of the state as it is now: built again only when the state changed since.
    const PhoneNode& currentScene();
};

} // namespace obrisk::testbed
