// The input gate of one live device, which lets a person's touch win over an agent's gesture.

#include "ControlOutcome.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/InputGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace obrisk {
namespace {

using testing::controlFailure;

TEST(InputGate, APersonsTouchWinsOverAgentGestures) {
    InputGate gate;
    int cancels = 0;
    gate.begin([&] { ++cancels; });
    EXPECT_TRUE(gate.gestureInProgress());
    EXPECT_EQ(controlFailure([&] { gate.begin([] {}); }),
              ControlError::busy("Another gesture is in progress on this device."));

    gate.personDown();
    EXPECT_EQ(cancels, 1) << "the gesture in progress is stopped";
    EXPECT_TRUE(gate.interrupted());
    EXPECT_FALSE(gate.gestureInProgress());
    EXPECT_EQ(controlFailure([&] { gate.begin([] {}); }),
              ControlError::busy("A person is touching this device's screen."));
    gate.personDown();
    EXPECT_EQ(cancels, 1) << "a cancel handler runs once";

    gate.personUp();
    gate.begin([&] { ++cancels; });
    EXPECT_FALSE(gate.interrupted()) << "a new gesture clears the mark";
    gate.finish();
    gate.personDown();
    EXPECT_EQ(cancels, 1) << "a finished gesture is not cancelled";
    EXPECT_FALSE(gate.interrupted());
}

TEST(InputGate, TheCancelHandlerRunsOutsideTheLock) {
    InputGate gate;
    bool sawPerson = false;
    gate.begin([&] { sawPerson = gate.personTouching(); });
    gate.personDown();
    EXPECT_TRUE(sawPerson);
}

} // namespace
} // namespace obrisk
