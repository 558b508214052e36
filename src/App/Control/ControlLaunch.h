#pragma once

// How this process was started: headless for an agent (the exact argument "--agent", which the
// command-line tool's launcher passes), as a self-test (OBRISK_DEVICES_SELFTEST present, whatever
// its value), and the one orderly quit request that the plane, the menus and SIGTERM share.
// Light header.

#include <functional>
#include <string>
#include <vector>

namespace obrisk {

namespace ControlLaunch {

// This process's own arguments, read once.
bool isHeadless();
bool isHeadless(const std::vector<std::string>& arguments);

} // namespace ControlLaunch

namespace AppFocus {

// Read once.
bool isSelfTest();

} // namespace AppFocus

namespace AppQuit {

// Who quits: the app shell's terminate path (disconnect all, lingering leases released, teardown).
// Called on whatever thread the installer's executor runs it on.
void install(std::function<void()> terminate);
// Asks for the orderly quit and returns at once; nothing happens before one is installed.
void request();

} // namespace AppQuit

} // namespace obrisk
