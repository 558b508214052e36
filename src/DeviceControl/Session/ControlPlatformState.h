#pragma once

// Device facts read from the text output of platform tools. A wrong reading would make a verb act
// on the wrong thing (hide a keyboard that is not there and navigate back instead, read alerts from
// the wrong process), so each reader answers only when everything the text says agrees and gives
// nothing otherwise; callers turn nothing into their own refusal.
//
//   auto shown = ControlPlatformState::keyboardShown(dumpsysInputMethod);   // true, false or nothing
//   auto pid = ControlPlatformState::springBoardPID(launchctlList);         // a positive pid or nothing
//
// Pure functions: no state, any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace obrisk::ControlPlatformState {

// Whether the Android input-method service dump says the on-screen keyboard is shown. Every
// mInputShown= and mIsInputViewShown= flag must agree; none, or a conflict, gives nothing.
std::optional<bool> keyboardShown(std::string_view inputMethodDump);

// The process id of the simulator's home-screen process in a launchd service listing ("PID Status
// Label" rows). Exactly one row of three fields must carry the label, with a positive decimal id.
std::optional<std::int32_t> springBoardPID(std::string_view serviceListing);

} // namespace obrisk::ControlPlatformState
