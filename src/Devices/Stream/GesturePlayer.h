#pragma once

// Plays an agent's timed gesture on a live device as touch-down, move and up events, each finger's
// event at its sample's due time, on a thread of its own so that neither the executor's load nor
// a long gesture delays the events. The device's gate admits it; a person's touch stops it.
//
//   co_await GesturePlayer::play(ControlGesture::swipe(from, to, 300, 12), fingers, gate);
//
// No interpolation: the device gets exactly one event per finger per sample. Due times count from
// the gesture's start on the injected clock, so delays never add up over a long gesture.

#include "DeviceControl/Protocol/ControlGesture.h"
#include "Devices/Stream/InputGate.h"
#include "Devices/Stream/TouchSink.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <stop_token>

namespace obrisk {

namespace GesturePlayer {

inline constexpr std::int64_t longestMilliseconds = 120'000;

// Throws ControlError failed when the gesture cannot be played: no samples, a point outside 0 to 1
// (or not a number), or times that fall, start below 0 or end past two minutes.
void validate(const ControlGesture& gesture);

// Validates, is admitted by the gate (or throws its busy refusal), plays every sample and waits
// until the sink took in what was sent. Throws ControlError busy "A person's touch took over from
// this gesture." when a person's touch stopped it (the sink's cancelAll ended its touches), or the
// sink's flush error. A stop asked for while it plays lifts the fingers at once (the sink's
// cancelAll), sends nothing more, frees the gate and throws Cancelled; so does a stop asked for
// before it began, which sends nothing.
boost::asio::awaitable<void> play(ControlGesture gesture, std::shared_ptr<TouchSink> fingers,
                                  std::shared_ptr<InputGate> gate, Clock& clock = Clock::live(),
                                  std::stop_token stop = {});

} // namespace GesturePlayer

} // namespace obrisk
