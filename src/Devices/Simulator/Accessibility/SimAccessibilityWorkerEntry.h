#pragma once

// The app's worker check over the simulator runtime of this system (the testbed simulator): the
// first call of the app's main.
//
//   int main(int argc, char** argv) {
//       runSimAccessibilityWorkerIfRequested(argc, argv);   // returns unless started as a worker
//       ...
//   }
//
// The worker finds the same devices as the app that started it: the device set named by
// OBRISK_TESTBED_DEVICES (else the default folder) and the developer directory of DEVELOPER_DIR
// (else OBRISK_DEVELOPER_DIR), both inherited from the app.

namespace obrisk {

void runSimAccessibilityWorkerIfRequested(int argc, const char* const* argv);

} // namespace obrisk
